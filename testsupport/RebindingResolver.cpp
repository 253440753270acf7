/*
 * A small DNS server on UDP port 53 whose answer for a name can change from one query to the next.
 * The constructor adds the name servers' addresses to the network, binds a socket on each, starts
 * the thread and then looks up a probe name to learn whether lookups really arrive here. The
 * thread polls the sockets and has reply() build each answer from what answer() stored. The mutex
 * guards both maps, as a test may call answer() and asked() while the thread serves.
 */
#include "testsupport/RebindingResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace tessiva::testing {
namespace {

// The IPv4 name servers glibc asks, in its order.
std::vector<std::string> nameServers() {
    std::vector<std::string> servers;
    std::ifstream conf("/etc/resolv.conf");
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line);
        std::string keyword, address;
        in_addr raw{};
        // An IPv6 name server fails inet_pton here and is passed over, as are malformed lines.
        if (words >> keyword >> address && keyword == "nameserver" && ::inet_pton(AF_INET, address.c_str(), &raw) == 1)
            servers.push_back(address);
    }
    if (servers.empty()) servers.push_back("127.0.0.1");
    return servers;
}

// Both maps are keyed by this form, so "Example.Test." and "example.test" share one entry.
std::string lowered(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

constexpr uint16_t kTypeA = 1;

}  // namespace

RebindingResolver::RebindingResolver(IsolatedNetwork& network) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    for (const auto& server : nameServers()) {
        // Every 127/8 address is the loopback's already.
        if (!server.starts_with("127.")) {
            if (auto failed = network.addAddress(server); !failed.empty()) {
                error_ = failed;
                return;
            }
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, server.c_str(), &address.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = "binding " + server + ":53: " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        sockets_.push_back(fd);
    }
    thread_ = std::thread([this] { serve(); });
    // Names may be looked up elsewhere than in the name servers of resolv.conf (nsswitch).
    const std::string probe = "probe.rebind.test";
    // Must be stored before the lookup below, or the probe would be told that no such name exists.
    // The address belongs to a range reserved for documentation, so getting it back shows that
    // this server answered.
    answer(probe, {"198.51.100.7"});
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    char text[INET_ADDRSTRLEN] = {};
    if (::getaddrinfo(probe.c_str(), nullptr, &hints, &found) == 0) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
        ::freeaddrinfo(found);
    }
    if (std::string(text) != "198.51.100.7") error_ = "this system does not ask the name servers of /etc/resolv.conf";
}

RebindingResolver::~RebindingResolver() {
    // A constructor that gave up early has started no thread, yet its pipe and the sockets it had
    // bound still need closing. The join comes first because the thread polls those descriptors.
    if (thread_.joinable()) {
        const char byte = 1;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
    }
    for (const int fd : sockets_) ::close(fd);
    for (const int fd : stop_)
        if (fd >= 0) ::close(fd);
}

void RebindingResolver::answer(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard guard(mutex_);
    answers_[lowered(name)] = std::move(addresses);
    // The count doubles as the index of the next address, so zero starts the list again.
    asked_[lowered(name)] = 0;
}

int RebindingResolver::asked(const std::string& name) const {
    std::lock_guard guard(mutex_);
    const auto found = asked_.find(lowered(name));
    return found == asked_.end() ? 0 : found->second;
}

void RebindingResolver::serve() {
    std::vector<pollfd> waits;
    for (const int fd : sockets_) waits.push_back({fd, POLLIN, 0});
    // The stop pipe goes last: waits.back() finds it, and the loop over the sockets ends one entry
    // short of it.
    waits.push_back({stop_[0], POLLIN, 0});
    for (;;) {
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
        if (waits.back().revents) return;
        for (size_t i = 0; i + 1 < waits.size(); ++i) {
            if (!waits[i].revents) continue;
            char buffer[512];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(waits[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            const std::string answer = reply(std::string(buffer, static_cast<size_t>(n)));
            if (!answer.empty())
                ::sendto(waits[i].fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
}

// The answer to one query: its header and question, then an A record when there is one.
std::string RebindingResolver::reply(const std::string& query) {
    // A DNS header is 12 bytes long and the question follows it. An empty result makes serve()
    // send nothing.
    if (query.size() < 12) return {};
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(query[at]); };
    std::string name;
    size_t at = 12;
    while (at < query.size() && byte(at) != 0) {
        const size_t length = byte(at);
        if (length > 63 || at + 1 + length > query.size()) return {};
        if (!name.empty()) name += '.';
        name += query.substr(at + 1, length);
        at += 1 + length;
    }
    // Here `at` stands on the zero byte that ends the name. Five bytes must remain: that zero, two
    // for the type and two for the class.
    if (at + 5 > query.size()) return {};
    const uint16_t type = static_cast<uint16_t>(byte(at + 1) << 8 | byte(at + 2));
    const size_t questionEnd = at + 5;

    std::optional<std::string> address;
    bool known = false;
    {
        std::lock_guard guard(mutex_);
        const auto found = answers_.find(lowered(name));
        known = found != answers_.end() && !found->second.empty();
        // Only A queries use up an address, so the AAAA query that often comes with one does not
        // shift the sequence. For a known name it gets "no error" with no records, which keeps the
        // name in existence.
        if (known && type == kTypeA) {
            const int asked = asked_[lowered(name)]++;
            // The index stops at the last address: with two given, queries 0, 1, 2 and 3 get the
            // first, second, second and second.
            address = found->second[std::min<size_t>(static_cast<size_t>(asked), found->second.size() - 1)];
        }
    }
    // Whatever followed the question in the query is cut off, so the counts below are rewritten to
    // match: one question, one or no answer, nothing else.
    std::string out = query.substr(0, questionEnd);
    out[2] = static_cast<char>(0x84 | (byte(2) & 0x01));      // an answer, authoritative, recursion as asked
    out[3] = static_cast<char>(known ? 0x80 : 0x83);          // recursion available; no error, or no such name
    const char counts[8] = {0, 1, 0, static_cast<char>(address ? 1 : 0), 0, 0, 0, 0};
    out.replace(4, 8, counts, 8);
    if (address) {
        // The first two bytes are a compression pointer to offset 12, where the question's name
        // begins. The zero TTL tells caches not to keep the address, so that the next lookup asks
        // again.
        const char record[12] = {'\xC0', 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};  // the name above, A, IN, TTL 0, 4 bytes
        out.append(record, sizeof record);
        in_addr raw{};
        ::inet_pton(AF_INET, address->c_str(), &raw);
        out.append(reinterpret_cast<const char*>(&raw), 4);
    }
    return out;
}

}  // namespace tessiva::testing
