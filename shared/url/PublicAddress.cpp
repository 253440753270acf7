/*
 * Tells whether a host or address lies on the public internet, and lists the addresses a host
 * resolves to under a rule the caller supplies. checkHost does the main work: it tidies the name,
 * resolves it and puts each address to the rule, stopping at the first one refused. The nonPublic
 * functions are thin layers over it that use isPublicAddress as the rule. Nothing is cached, so a
 * later call may see other addresses.
 */
#include "shared/url/PublicAddress.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tessiva {
namespace {

// Takes the address in host byte order, as the table is written; isPublicAddress converts with
// ntohl first.
bool isPublicIPv4(std::uint32_t a) {
    struct Range {
        std::uint32_t base;
        int bits;
    };
    static constexpr std::array<Range, 15> kNotPublic{{
        {0x00000000, 8},   // "this network"
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared address space
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0000200, 24},  // documentation
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xC6336400, 24},  // documentation
        {0xCB007100, 24},  // documentation
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved, broadcast
        {0x58636300, 24},  // 6to4 relay anycast
    }};
    return std::none_of(kNotPublic.begin(), kNotPublic.end(), [a](const Range& r) {
        const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
        return (a & mask) == r.base;
    });
}

bool isPublicIPv6(const in6_addr& address) {
    const auto* b = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | b[15];
        return !IN6_IS_ADDR_UNSPECIFIED(&address) && !IN6_IS_ADDR_LOOPBACK(&address) && isPublicIPv4(v4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_MULTICAST(&address) ||
        IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_SITELOCAL(&address))
        return false;
    // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC) return false;                                   // unique local
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return false;  // NAT64, may lead anywhere
    if (b[0] == 0x20 && b[1] == 0x02) return false;                            // 6to4, may lead anywhere
    return true;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string addressLiteral(const sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        // The copy reads the full size of the family's structure, so the reference must point into
        // storage at least that large, not at a bare sockaddr.
        std::memcpy(&v4, &address, sizeof v4);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    return text;
}

// Parses and prints again, so that different spellings of one address compare equal:
// "[0:0:0:0:0:0:0:1]" and "::1" both give "::1".
std::optional<std::string> normalisedLiteral(const std::string& text) {
    std::string bare = text;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, bare.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return addressLiteral(reinterpret_cast<const sockaddr&>(v4));
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return addressLiteral(reinterpret_cast<const sockaddr&>(v6));
    }
    return std::nullopt;
}

bool isPublicAddress(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        return isPublicIPv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        return isPublicIPv6(v6.sin6_addr);
    }
    return false;
}

std::optional<std::string> nonPublicHostReason(const std::string& host) {
    // With false, a name that does not resolve is not a reason to refuse.
    return checkHost(host, isPublicAddress, false).refusal;
}

// Either `refusal` is set and `addresses` is empty, or every address listed passed `allowed`. Both
// can be empty when the name does not resolve and `unresolvedRefused` is false, so a caller that
// needs an address must check for one.
HostCheck checkHost(const std::string& host, const std::function<bool(const sockaddr&)>& allowed,
                    bool unresolvedRefused) {
    HostCheck check;
    std::string name = lowered(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) {
        check.refusal = "it names no host";
        return check;
    }
    // One refused address condemns the host: those admitted before it are cleared too, since a
    // connection by name could land on any of them.
    const auto admit = [&](const sockaddr& address) {
        const std::string text = addressLiteral(address);
        if (!allowed(address)) {
            check.refusal = host + " is at " + text + ", a loopback, private or link-local address";
            check.addresses.clear();
            return false;
        }
        const std::string literal = address.sa_family == AF_INET6 ? "[" + text + "]" : text;
        // Resolvers may repeat an address; each literal is kept once, in the order found.
        if (std::none_of(check.addresses.begin(), check.addresses.end(),
                         [&](const HostCheck::Address& known) { return known.literal == literal; }))
            check.addresses.push_back({address.sa_family, literal});
        return true;
    };
    // The name of this computer whatever a resolver says.
    if (name == "localhost" || name.ends_with(".localhost")) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        // Both loopback addresses must pass. The plainer reason replaces the one admit has just
        // set.
        if (!admit(reinterpret_cast<const sockaddr&>(v4)) || !admit(reinterpret_cast<const sockaddr&>(v6)))
            check.refusal = host + " is this computer";
        return check;
    }
    addrinfo hints{};
    // Asking for one socket type avoids getting each address once per type. Address literals take
    // this path as well, since getaddrinfo parses them itself.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        if (unresolvedRefused) check.refusal = host + " cannot be resolved here to check where it leads";
        return check;
    }
    // Frees the list on the early return inside the loop as well.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (!a->ai_addr || (a->ai_family != AF_INET && a->ai_family != AF_INET6)) continue;
        if (!admit(*a->ai_addr)) return check;
    }
    return check;
}

std::optional<SchemeAndHost> schemeAndHost(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // With no flags the parser rejects a URL without a scheme instead of guessing one.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    SchemeAndHost parts;
    for (auto [part, into] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        *into = text;
        curl_free(text);
    }
    return parts;
}

std::optional<std::string> nonPublicURLReason(const std::string& url) {
    const auto parts = schemeAndHost(url);
    // A URL that cannot be parsed is refused, unlike a host that does not resolve, which passes.
    if (!parts) return "it names no host";
    return nonPublicHostReason(parts->host);
}

}  // namespace tessiva
