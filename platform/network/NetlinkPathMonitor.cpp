/*
 * Reads the network path from the kernel over rtnetlink and reports it again whenever links,
 * addresses or routes change. A reading combines two kinds of dump: the links give the usable
 * interfaces, the default routes decide whether the path is satisfied. The monitor keeps a
 * subscribed socket and a watcher thread, and treats a notification only as a signal to take a
 * complete new reading. Results reach the handler through the caller's queue, which must therefore
 * outlive the watching.
 */
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/network/PathMonitor.h"

namespace tessiva::platform {
namespace {

struct Link {
    std::string name;
    unsigned flags = 0;
    unsigned short arpType = 0;
};

// The order of the tests matters: Wi-Fi links usually report ARPHRD_ETHER and have a device folder
// too, so they would pass for wired Ethernet if the wireless folders were not looked at first. A
// lookup that fails sets ec and counts as a missing folder.
InterfaceType classify(const Link& link) {
    if (link.flags & IFF_LOOPBACK) return InterfaceType::loopback;
    const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / link.name;
    std::error_code ec;
    if (std::filesystem::exists(sys / "wireless", ec) || std::filesystem::exists(sys / "phy80211", ec)) {
        return InterfaceType::wifi;
    }
    const bool physical = std::filesystem::exists(sys / "device", ec);
    // A tunnel such as tun0 also has ARPHRD_NONE but no device folder, so it falls through to
    // other; a modem with a device behind it is cellular.
    if (link.name.rfind("wwan", 0) == 0 || (physical && link.arpType == ARPHRD_NONE)) return InterfaceType::cellular;
    // Bridges, veth pairs and other virtual Ethernet links are not a way out.
    if (link.arpType == ARPHRD_ETHER && physical) return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

// Sends one dump request and hands each message to `visit`; false on failure.
template <class Visit>
bool dump(int type, unsigned char family, Visit visit) {
    // Each request has a socket of its own, so its replies never mix with the change notifications
    // the monitor listens for.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<unsigned short>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    if (::send(fd, &request, sizeof request, 0) < 0) {
        ::close(fd);
        return false;
    }
    std::vector<char> buffer(32768);
    bool ok = true, done = false;
    // The kernel may spread one dump over many datagrams, each holding several messages; only
    // NLMSG_DONE marks a complete end. On an error, visit has already seen the messages before it,
    // so its results may be partial.
    while (!done) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                done = true;
                break;
            }
            // The message points into the buffer that the next recv overwrites, so visit must copy
            // what it wants to keep.
            visit(h);
        }
    }
    ::close(fd);
    return ok;
}

std::map<int, Link> readLinks() {
    std::map<int, Link> links;
    dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        Link link;
        link.flags = info->ifi_flags;
        link.arpType = info->ifi_type;
        int length = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == IFLA_IFNAME) link.name = static_cast<const char*>(RTA_DATA(a));
        }
        // Keying by interface index gives the map, and later the list of available interfaces, its
        // index order.
        links[info->ifi_index] = link;
    });
    return links;
}

// Interfaces that carry a default route (IPv4 or IPv6).
std::vector<int> defaultRouteInterfaces() {
    std::vector<int> out;
    for (unsigned char family : {static_cast<unsigned char>(AF_INET), static_cast<unsigned char>(AF_INET6)}) {
        dump(RTM_GETROUTE, family, [&](nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWROUTE) return;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST) return;
            int length = static_cast<int>(RTM_PAYLOAD(h));
            for (auto* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                // An interface with both an IPv4 and an IPv6 default route is listed twice, which
                // does not matter to a caller that only looks for one match.
                if (a->rta_type == RTA_OIF) out.push_back(*static_cast<int*>(RTA_DATA(a)));
            }
        });
    }
    return out;
}

class NetlinkPathMonitor final : public PathMonitor {
public:
    ~NetlinkPathMonitor() override { cancel(); }

    void start(runtime::SerialQueue& queue, Handler handler) override {
        std::lock_guard guard(mutex_);
        // A second start while the thread exists is ignored and keeps the first queue and handler.
        if (thread_.joinable()) return;
        queue_ = &queue;
        handler_ = std::move(handler);
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        // The thread starts last because it reads the queue, handler and descriptors without
        // taking the mutex.
        thread_ = std::thread([this] { watch(); });
    }

    void cancel() override {
        std::thread thread;
        {
            std::lock_guard guard(mutex_);
            if (!thread_.joinable()) return;
            // Set before the write, so that a loop woken by it already finds the flag. The eventfd
            // is never read and stays readable, so a wake-up sent before poll begins is not lost.
            stopping_ = true;
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            // Moving the thread out makes a second cancel return early and lets the join run
            // without holding the mutex.
            thread = std::move(thread_);
        }
        thread.join();
        // Closed only after the join, since the watcher uses both descriptors until it ends.
        if (socket_ >= 0) ::close(socket_);
        if (wake_ >= 0) ::close(wake_);
        socket_ = wake_ = -1;
    }

private:
    void deliver() {
        auto path = readCurrentPath();
        // The closure owns copies of the handler and the path, so it needs nothing from the
        // monitor when it runs.
        queue_->async([handler = handler_, path] { handler(path); });
    }

    void watch() {
        // The socket was subscribed in start, so a change during this first reading waits there
        // and triggers another one.
        deliver();  // the first path, as a monitor reports it after starting
        std::vector<char> buffer(16384);
        while (!stopping_) {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, socket_ >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR) continue;
            if (stopping_ || n < 0 || socket_ < 0) break;
            if (fds[0].revents & POLLIN) {
                // Drain the burst of messages one change produces, then read the path once.
                while (::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                }
                deliver();
            }
        }
    }

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    runtime::SerialQueue* queue_ = nullptr;
    Handler handler_;
    int socket_ = -1;
    int wake_ = -1;
};

}  // namespace

NetworkPath readCurrentPath() {
    NetworkPath path;
    const auto links = readLinks();
    for (const auto& [index, link] : links) {
        // IFF_UP says the interface is switched on, IFF_RUNNING that it is operational; an
        // Ethernet port without a cable is usually up but not running and is left out.
        if ((link.flags & IFF_UP) && (link.flags & IFF_RUNNING)) {
            path.availableInterfaces.push_back({link.name, classify(link)});
        }
    }
    for (int index : defaultRouteInterfaces()) {
        auto it = links.find(index);
        // Links and routes come from separate dumps, so a route may name an interface that the
        // link list does not hold.
        if (it != links.end() && (it->second.flags & IFF_UP)) path.satisfied = true;
    }
    return path;
}

std::unique_ptr<PathMonitor> makeNetlinkPathMonitor() { return std::make_unique<NetlinkPathMonitor>(); }

}  // namespace tessiva::platform
