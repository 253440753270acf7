/*
 * Speaks the server side of SOCKS4, SOCKS4a and SOCKS5 on a loopback port, for outgoing
 * connections without a login. One thread accepts clients and gives each a thread of its own,
 * which reads the request, records the destination, connects to it, answers and then relays bytes.
 * Each wait for input also watches the stop pipe. Its byte is never read, so the one the
 * destructor writes wakes all of those threads. The mutex guards the recorded destinations and the
 * list of connection threads.
 */
#include "testsupport/SocksProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessiva::testing {
namespace {

// Waits until `fd` can be read; false once the proxy stops.
bool readable(int fd, int stop) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) return false;
        // Looked at before `fd`, so a peer that keeps sending cannot hold up the stop. A hang-up
        // on `fd` counts as readable too, and the recv that follows reports it.
        if (waits[1].revents) return false;
        if (waits[0].revents) return true;
    }
}

// TCP may deliver a request in pieces, so this loops until `size` bytes are in. A size of zero
// succeeds without waiting.
bool readExactly(int fd, int stop, void* into, size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        if (!readable(fd, stop)) return false;
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Up to a NUL byte (not kept).
std::optional<std::string> readUntilNul(int fd, int stop) {
    std::string text;
    // One byte at a time, so that nothing after the NUL is taken from the socket: what follows
    // belongs to the next read. Up to 256 characters are accepted, and one more gives nothing.
    for (char c = 0; readExactly(fd, stop, &c, 1);) {
        if (c == '\0') return text;
        if (text.size() > 255) return std::nullopt;
        text += c;
    }
    return std::nullopt;
}

bool sendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test program.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A connection to `host` (an address literal or a name) at `port`, or -1.
int connectTo(const std::string& host, uint16_t port) {
    addrinfo hints{};
    // Without a socket type getaddrinfo would list each address once per type, datagram sockets
    // included.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

// Passes bytes both ways until either side ends.
void relay(int a, int b, int stop) {
    char buffer[16384];
    pollfd waits[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 3, -1) < 0 || waits[2].revents) return;
        for (int i = 0; i < 2; ++i) {
            if (!waits[i].revents) continue;
            const ssize_t n = ::recv(waits[i].fd, buffer, sizeof buffer, 0);
            // 1 - i picks the other side: what comes from `a` goes to `b`, and the reverse.
            if (n <= 0 || !sendAll(waits[1 - i].fd, buffer, static_cast<size_t>(n))) return;
        }
    }
}

// IPv6 gets brackets so that the port can be told apart once it is appended, as in "[::1]:80".
std::string literal(int family, const void* raw) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, raw, text, sizeof text);
    return family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
}

}  // namespace

SocksProxy::SocksProxy() {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still zero, so the system picks a free one, and getsockname writes
    // it back into `address` for url() to use.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("SOCKS proxy: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
}

SocksProxy::~SocksProxy() {
    const char byte = 1;
    (void)!::write(stop_[1], &byte, 1);
    // Only the acceptor adds to connections_, so once it has ended the list can be walked without
    // the lock. The descriptors are closed last, because the threads poll them until they end.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

std::string SocksProxy::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> SocksProxy::destinations() const {
    std::lock_guard guard(mutex_);
    // Returns a copy made under the lock, since connection threads may still be adding to the
    // list.
    return destinations_;
}

void SocksProxy::acceptConnections() {
    while (readable(listener_, stop_[0])) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard guard(mutex_);
        // The thread owns `client` and closes it however serve() returns. Its entry stays in the
        // list after it ends, until the destructor joins it.
        connections_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void SocksProxy::serve(int client) {
    const int stop = stop_[0];
    unsigned char version = 0;
    if (!readExactly(client, stop, &version, 1)) return;
    std::string host;
    uint16_t port = 0;
    if (version == 4) {
        unsigned char request[7];  // command, port, IPv4 address
        // Command 1 asks for an outgoing connection. The text up to the NUL is the user id, read
        // only to get past it.
        if (!readExactly(client, stop, request, sizeof request) || request[0] != 1 || !readUntilNul(client, stop)) return;
        // Ports travel high byte first: 0x1F and 0x90 give 8080.
        port = static_cast<uint16_t>(request[1] << 8 | request[2]);
        // An address 0.0.0.x with x not zero is no real destination but a sign that a host name
        // follows the user id.
        const bool named = request[3] == 0 && request[4] == 0 && request[5] == 0 && request[6] != 0;  // SOCKS4a
        if (named) {
            const auto name = readUntilNul(client, stop);
            if (!name) return;
            host = *name;
        } else {
            host = literal(AF_INET, request + 3);
        }
    } else if (version == 5) {
        unsigned char count = 0;
        unsigned char methods[255];
        // The list of login methods varies in length and has to be read through, or its bytes
        // would be taken for the request.
        if (!readExactly(client, stop, &count, 1) || !readExactly(client, stop, methods, count)) return;
        const unsigned char noLogin[2] = {5, 0};
        unsigned char request[4];  // version, command, reserved, address type
        if (!sendAll(client, noLogin, sizeof noLogin) || !readExactly(client, stop, request, sizeof request) ||
            request[1] != 1)
            return;
        // Large enough for the longest name, as its length is a single byte and so at most 255.
        unsigned char raw[256] = {};
        if (request[3] == 1) {
            if (!readExactly(client, stop, raw, 4)) return;
            host = literal(AF_INET, raw);
        } else if (request[3] == 4) {
            if (!readExactly(client, stop, raw, 16)) return;
            host = literal(AF_INET6, raw);
        } else if (request[3] == 3) {
            unsigned char length = 0;
            if (!readExactly(client, stop, &length, 1) || !readExactly(client, stop, raw, length)) return;
            host.assign(reinterpret_cast<const char*>(raw), length);
        } else {
            return;
        }
        unsigned char portBytes[2];
        if (!readExactly(client, stop, portBytes, 2)) return;
        port = static_cast<uint16_t>(portBytes[0] << 8 | portBytes[1]);
    } else {
        return;
    }
    if (host.empty()) return;  // a name of no characters names nothing to connect to
    {
        // Recorded before connecting, so destinations that turn out to be unreachable are listed
        // as well.
        std::lock_guard guard(mutex_);
        destinations_.push_back(host + ":" + std::to_string(port));
    }
    // getaddrinfo wants IPv6 addresses without brackets: "[::1]" has 5 characters, and the 3 after
    // the first are "::1".
    const std::string bare = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    const int remote = connectTo(bare, port);
    // The second byte carries the outcome: 0x5A or 0x5B in SOCKS4, 0 or 5 in SOCKS5. A name that
    // does not resolve gets the same refusal as a failed connection, and the bound address is left
    // as zeros.
    const unsigned char granted4[8] = {0, 0x5A, 0, 0, 0, 0, 0, 0}, refused4[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
    const unsigned char granted5[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0}, refused5[10] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
    const unsigned char* answer = version == 4 ? (remote >= 0 ? granted4 : refused4) : (remote >= 0 ? granted5 : refused5);
    // Sent before `remote` is checked, so that the client hears of a refusal too.
    const bool sent = sendAll(client, answer, version == 4 ? 8 : 10);
    if (remote < 0) return;
    if (sent) relay(client, remote, stop);
    ::close(remote);
}

}  // namespace tessiva::testing
