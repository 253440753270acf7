#include "testsupport/IsolatedNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessiva::testing {
namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Brings the namespace's loopback up.
std::string bringLoopbackUp() {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return failed("socket");
    std::string error;
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &up) < 0 || (up.ifr_flags |= IFF_UP, ::ioctl(sock, SIOCSIFFLAGS, &up) < 0))
        error = failed("bringing lo up");
    ::close(sock);
    return error;
}

// Gives the loopback `address` under the label "lo:<label>".
std::string addLabelledAddress(const std::string& address, int label) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return failed("socket");
    std::string error;
    const std::string name = "lo:" + std::to_string(label);
    ifreq alias{};
    std::strncpy(alias.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    in->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
    } else if (::ioctl(sock, SIOCSIFADDR, &alias) < 0) {
        error = failed("adding " + address);
    } else {
        ifreq aliasUp{};
        std::strncpy(aliasUp.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(sock, SIOCGIFFLAGS, &aliasUp) < 0 ||
            (aliasUp.ifr_flags |= IFF_UP, ::ioctl(sock, SIOCSIFFLAGS, &aliasUp) < 0))
            error = failed("bringing " + name + " up");
    }
    ::close(sock);
    return error;
}

bool capabilities(__user_cap_data_struct (&sets)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, sets) == 0;
}

bool holds(int capability) {
    __user_cap_data_struct sets[2] = {};
    return capabilities(sets) && (sets[capability / 32].effective & (1u << (capability % 32))) != 0;
}

std::string writeFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    return file ? std::string() : std::string("writing ") + path + " failed";
}

// Of a new user namespace's capabilities, only those that namespaces of the network need:
// the test still meets files as its own user does.
std::string keepOnlyNetworkCapabilities() {
    __user_cap_data_struct sets[2] = {};
    const unsigned kept = (1u << CAP_SYS_ADMIN) | (1u << CAP_NET_ADMIN) | (1u << CAP_NET_BIND_SERVICE);
    sets[0].effective = sets[0].permitted = kept;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, sets) == 0 ? std::string() : failed("capset");
}

// A program run by a normal user may not make network namespaces, but it may make a user
// namespace, in which it holds that right over the namespaces it makes. A user namespace
// can be entered only while the program has one thread, so this happens as it starts:
// the program moves into one of its own with a network namespace of its own (where its
// threads return), keeps its user and group, and brings that namespace's loopback up.
struct NamespacesOfItsOwn {
    std::string error;
    NamespacesOfItsOwn() {
        if (holds(CAP_SYS_ADMIN)) return;
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            error = failed("unshare(CLONE_NEWUSER | CLONE_NEWNET) as a normal user");
            return;
        }
        for (const auto& [path, text] : {std::pair{"/proc/self/setgroups", std::string("deny")},
                                         std::pair{"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
                                         std::pair{"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}})
            if (error.empty()) error = writeFile(path, text);
        if (error.empty()) error = keepOnlyNetworkCapabilities();
        if (error.empty()) error = bringLoopbackUp();
    }
};

const NamespacesOfItsOwn& namespacesOfItsOwn() {
    static const NamespacesOfItsOwn made;
    return made;
}

// Made while the program starts, before any thread.
[[maybe_unused]] const NamespacesOfItsOwn& madeAtStart = namespacesOfItsOwn();

}  // namespace

bool networkNamespacesRequired() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

IsolatedNetwork::IsolatedNetwork(const std::string& address) {
    if (!namespacesOfItsOwn().error.empty()) {
        error_ = namespacesOfItsOwn().error;
        return;
    }
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        error_ = failed("opening this thread's network namespace");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        error_ = failed("unshare(CLONE_NEWNET)");
        return;
    }
    moved_ = true;
    error_ = bringLoopbackUp();
    if (error_.empty()) error_ = addAddress(address);
}

std::string IsolatedNetwork::addAddress(const std::string& address) { return addLabelledAddress(address, ++aliases_); }

IsolatedNetwork::~IsolatedNetwork() {
    if (moved_) ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
}

}  // namespace tessiva::testing
