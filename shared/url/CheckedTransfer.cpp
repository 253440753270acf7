#include "shared/url/CheckedTransfer.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "shared/url/PublicAddress.h"

namespace tessiva {
namespace {

struct Hop {
    CURL* handle = nullptr;
    const std::function<bool(const sockaddr&)>* mayConnectTo = nullptr;
    const std::function<bool(std::string_view)>* sink = nullptr;
    bool socketRefused = false;
    bool redirectCut = false;
};

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A proxy's kind as libcurl reads it: the scheme of its address, "http" when it names none,
// "socks4" for its other name "socks".
std::string proxyScheme(const std::string& proxy) {
    const auto end = proxy.find("://");
    if (end == std::string::npos) return "http";
    std::string scheme = proxy.substr(0, end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "socks" ? "socks4" : scheme;
}

// libcurl resolves the target's name itself and hands these proxies an address ("socks4a"
// and "socks5h" send the name, an HTTP proxy the whole URL).
bool takesAnAddress(const std::string& proxyScheme) { return proxyScheme == "socks4" || proxyScheme == "socks5"; }

// The address such a proxy is sent for a checked host: one the check resolved, IPv4 for
// SOCKS4, which knows no other.
std::optional<std::string> addressForProxy(const HostCheck& check, bool ipv4Only) {
    for (const auto& address : check.addresses)
        if (!ipv4Only || address.family == AF_INET) return address.literal;
    return std::nullopt;
}

curl_socket_t openCheckedSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(user);
    if (!(*hop->mayConnectTo)(address->addr)) {
        hop->socketRefused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t passBody(char* bytes, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    long status = 0;
    curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &status);
    if (isRedirect(status)) {
        // The next hop is known from the headers; a redirect's body is not read.
        hop->redirectCut = true;
        return 0;
    }
    return (*hop->sink)(std::string_view(bytes, size * count)) ? size * count : 0;
}

}  // namespace

CheckedOutcome performChecked(CURL* handle, const CheckedTransfer& transfer,
                              const std::function<bool(std::string_view)>& sink) {
    CheckedOutcome outcome;
    outcome.finalURL = transfer.url;
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, passBody);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    // The exemptions are already applied to the proxy chosen for each hop.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    for (long redirects = 0;; ++redirects) {
        const std::string& url = outcome.finalURL;
        const auto address = schemeAndHost(url);
        if (!address) {
            outcome.code = CURLE_URL_MALFORMAT;
            return outcome;
        }
        if (address->scheme != "http" && address->scheme != "https") {
            outcome.code = CURLE_UNSUPPORTED_PROTOCOL;
            return outcome;
        }
        const auto proxy = proxyFor(url, transfer.proxy);
        const bool checked = !(redirects == 0 && transfer.firstHopChosenByUser);
        // "::address:" sends this hop's connection, whatever its host and port, to the address.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectTo(nullptr, curl_slist_free_all);
        if (proxy && checked) {
            auto check = checkHost(address->host, transfer.mayConnectTo, true);
            const std::string scheme = proxyScheme(*proxy);
            if (!check.refusal && takesAnAddress(scheme)) {
                if (const auto target = addressForProxy(check, scheme == "socks4"))
                    connectTo.reset(curl_slist_append(nullptr, ("::" + *target + ":").c_str()));
                else
                    check.refusal = address->host + " has no IPv4 address, which a SOCKS4 proxy needs";
            }
            if (check.refusal) {
                outcome.code = CURLE_COULDNT_CONNECT;
                outcome.refusal = std::move(check.refusal);
                return outcome;
            }
        }
        const std::function<bool(const sockaddr&)> anyAddress = [](const sockaddr&) { return true; };
        Hop hop{handle, proxy || !checked ? &anyAddress : &transfer.mayConnectTo, &sink};
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
        // An unchecked connection is not kept: a checked hop to the same host would reuse it.
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, checked ? 0L : 1L);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &hop);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
        if (transfer.deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*transfer.deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                outcome.code = CURLE_OPERATION_TIMEDOUT;
                return outcome;
            }
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        const CURLcode code = curl_easy_perform(handle);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, nullptr);
        if (hop.socketRefused && code != CURLE_OK) {
            outcome.code = CURLE_COULDNT_CONNECT;
            outcome.refusal = "";
            return outcome;
        }
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.redirectCut)) {
            outcome.code = code;
            return outcome;
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
        if (!isRedirect(status) || !next) return outcome;
        if (redirects >= transfer.maxRedirects) {
            outcome.code = CURLE_TOO_MANY_REDIRECTS;
            return outcome;
        }
        outcome.finalURL = next;
    }
}

}  // namespace tessiva
