#include "testsupport/IsolatedNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

IsolatedNetwork::IsolatedNetwork(const std::string& address) {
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
