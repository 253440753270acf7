/*
 * Decides which proxy, if any, a transfer to a URL uses. proxyFor takes the proxy from the setting
 * or from the environment, then looks for the target host in the no_proxy list, which can still
 * turn the answer into a direct connection. Address hosts are compared bit by bit with address
 * entries, names by their domain endings. The environment is read again on each call, and nothing
 * is kept between calls.
 */
#include "shared/url/ProxyChoice.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "shared/url/PublicAddress.h"

namespace tessiva {
namespace {

// A variable set to nothing gives an empty string, an unset one gives no value. The difference
// matters: an empty https_proxy ends the search before all_proxy and then means a direct
// connection.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The host as no_proxy entries name it: no brackets, no trailing dot.
std::string bareHost(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

// An address literal as bytes (4 or 16 of them), or nothing for a name.
std::optional<std::vector<unsigned char>> addressBytes(const std::string& text) {
    unsigned char raw[16];
    if (::inet_pton(AF_INET, text.c_str(), raw) == 1) return std::vector<unsigned char>(raw, raw + 4);
    if (::inet_pton(AF_INET6, text.c_str(), raw) == 1) return std::vector<unsigned char>(raw, raw + 16);
    return std::nullopt;
}

// An address entry, with or without a prefix length, holding the host's address.
bool addressEntryHolds(const std::string& entry, const std::vector<unsigned char>& host) {
    const auto slash = entry.find('/');
    // Without a slash, find gives npos and substr takes the whole entry.
    const auto network = addressBytes(entry.substr(0, slash));
    if (!network || network->size() != host.size()) return false;
    int bits = static_cast<int>(host.size()) * 8;
    if (slash != std::string::npos) {
        const std::string length = entry.substr(slash + 1);
        // At most three digits, and nothing but digits, keep stoi from throwing.
        if (length.empty() || length.size() > 3 || !std::all_of(length.begin(), length.end(), ::isdigit)) return false;
        bits = std::stoi(length);
        if (bits > static_cast<int>(host.size()) * 8) return false;
    }
    for (int i = 0; i < bits; ++i) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (i % 8));
        if (((*network)[i / 8] & mask) != (host[i / 8] & mask)) return false;
    }
    return true;
}

// Whether the `no_proxy` list (names, domains, addresses, address ranges, or "*")
// exempts the host.
bool exempted(const std::string& host, const std::string& list) {
    const auto hostAddress = addressBytes(host);
    std::string entry;
    const auto matches = [&] {
        if (entry == "*") return true;
        // An address host is never tried as a domain ending.
        if (hostAddress) return addressEntryHolds(entry, *hostAddress);
        std::string domain = entry;
        while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        while (!domain.empty() && domain.back() == '.') domain.pop_back();
        if (domain.empty()) return false;
        if (host.size() < domain.size()) return false;
        const std::string tail = host.substr(host.size() - domain.size());
        return curl_strequal(tail.c_str(), domain.c_str()) &&
               (host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.');
    };
    // The added comma closes the last entry, which would otherwise never be tested.
    for (const char c : list + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!entry.empty() && matches()) return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
}

std::optional<std::string> environmentProxy(const std::string& scheme) {
    // The upper-case HTTP_PROXY is left alone: a CGI program's request sets it.
    auto proxy = environment((scheme + "_proxy").c_str());
    if (!proxy && scheme == "https") proxy = environment("HTTPS_PROXY");
    if (!proxy) proxy = environment("all_proxy");
    if (!proxy) proxy = environment("ALL_PROXY");
    return proxy;
}

}  // namespace

std::optional<std::string> proxyFor(const std::string& url, const ProxySetting& setting) {
    if (setting.mode == ProxySetting::Mode::none) return std::nullopt;
    const auto target = schemeAndHost(url);
    if (!target) return std::nullopt;
    const auto proxy = setting.mode == ProxySetting::Mode::custom ? std::optional(setting.custom)
                                                                  : environmentProxy(target->scheme);
    if (!proxy || proxy->empty()) return std::nullopt;
    auto exemptions = environment("no_proxy");
    if (!exemptions) exemptions = environment("NO_PROXY");
    if (exemptions && exempted(bareHost(target->host), *exemptions)) return std::nullopt;
    return proxy;
}

}  // namespace tessiva
