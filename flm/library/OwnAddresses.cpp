/*
 * Turns the addresses that a list's URL spells out into one comma-separated text and back.
 * Candidates come from addressesWrittenIn, localAddressesOf drops the public ones, joinAddresses
 * builds the stored text and splitAddresses reads it. Commas need no escaping, because no IP
 * literal contains one.
 */
#include "flm/library/OwnAddresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "shared/url/PublicAddress.h"

namespace tessiva::flm::library {

namespace {

// IPv4 is tried first, then IPv6. The family is set only after a successful parse, so that
// isPublicAddress reads the shared storage as the right kind of socket address.
bool isPublicLiteral(const std::string& literal) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (::inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        return false;
    }
    return isPublicAddress(reinterpret_cast<const sockaddr&>(storage));
}

}  // namespace

std::vector<std::string> addressesWrittenIn(const std::string& url) {
    const auto parts = schemeAndHost(url);
    if (!parts) return {};
    if (auto literal = normalisedLiteral(parts->host)) return {*literal};
    std::string host = parts->host;
    // Host names ignore case and may end in the root dot, so "LocalHost." must become "localhost"
    // before the comparison.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return {"127.0.0.1", "::1"};
    return {};
}

std::vector<std::string> localAddressesOf(const std::vector<std::string>& addresses) {
    std::vector<std::string> local;
    for (const auto& address : addresses) {
        const auto literal = normalisedLiteral(address);
        if (!literal || isPublicLiteral(*literal)) continue;
        if (std::find(local.begin(), local.end(), *literal) == local.end()) local.push_back(*literal);
    }
    return local;
}

std::string joinAddresses(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const auto& address : addresses) joined += (joined.empty() ? "" : ",") + address;
    return joined;
}

std::vector<std::string> splitAddresses(const std::string& stored) {
    std::vector<std::string> addresses;
    size_t start = 0;
    while (start < stored.size()) {
        // After the last comma find gives npos, which std::min turns into the text's length;
        // "a,,b" yields "a" and "b".
        const size_t end = std::min(stored.find(',', start), stored.size());
        if (end > start) addresses.push_back(stored.substr(start, end - start));
        start = end + 1;
    }
    return addresses;
}

}  // namespace tessiva::flm::library
