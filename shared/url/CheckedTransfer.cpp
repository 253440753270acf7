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

// The key of libcurl's answers for the host of `url`: "host:port".
std::optional<std::string> resolutionKey(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    char* port = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        curl_free(host);
        return std::nullopt;
    }
    std::string key = std::string(host) + ":" + port;
    curl_free(host);
    curl_free(port);
    return key;
}

// libcurl's pinned answer for a checked host: "host:port:address,address".
std::string pinnedResolution(const std::string& key, const HostCheck& check) {
    std::string entry = key + ":";
    for (size_t i = 0; i < check.addresses.size(); ++i) entry += (i ? "," : "") + check.addresses[i].literal;
    return entry;
}

std::string withoutBrackets(const std::string& literal) {
    return literal.size() > 2 && literal.front() == '[' ? literal.substr(1, literal.size() - 2) : literal;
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
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> unpin(nullptr, curl_slist_free_all);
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
        // The user's own address: its host is resolved once, here, and reached only there.
        const bool ownHop = redirects == 0 && transfer.firstHopMayConnectTo;
        const auto& allowed = ownHop ? transfer.firstHopMayConnectTo : transfer.mayConnectTo;
        // "::address:" sends this hop's connection, whatever its host and port, to the address.
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectTo(nullptr, curl_slist_free_all);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
        std::vector<std::string> resolved;
        std::optional<std::string> pinned;
        if (proxy || ownHop) {
            auto check = checkHost(address->host, allowed, !ownHop);
            if (!check.refusal && check.addresses.empty()) {
                // The user's own host answers nothing here: a failure of its own, no refusal.
                outcome.code = CURLE_COULDNT_RESOLVE_HOST;
                return outcome;
            }
            const std::string scheme = proxy ? proxyScheme(*proxy) : std::string();
            if (!check.refusal && proxy && takesAnAddress(scheme)) {
                if (const auto target = addressForProxy(check, scheme == "socks4"))
                    connectTo.reset(curl_slist_append(nullptr, ("::" + *target + ":").c_str()));
                else
                    check.refusal = address->host + " has no IPv4 address, which a SOCKS4 proxy needs";
            }
            if (!check.refusal && !proxy) {
                pinned = resolutionKey(url);
                if (pinned)
                    resolve.reset(curl_slist_append(nullptr, pinnedResolution(*pinned, check).c_str()));
                else
                    check.refusal = "its host and port cannot be read";
            }
            if (check.refusal) {
                outcome.code = CURLE_COULDNT_CONNECT;
                outcome.refusal = std::move(check.refusal);
                return outcome;
            }
            for (const auto& found : check.addresses) resolved.push_back(withoutBrackets(found.literal));
            if (ownHop) outcome.firstHopAddresses = resolved;
        }
        // The user's own hop connects only where its one resolution led.
        const std::function<bool(const sockaddr&)> resolvedAddress = [&resolved](const sockaddr& a) {
            return std::find(resolved.begin(), resolved.end(), addressLiteral(a)) != resolved.end();
        };
        const std::function<bool(const sockaddr&)> anyAddress = [](const sockaddr&) { return true; };
        Hop hop{handle, proxy ? &anyAddress : ownHop ? &resolvedAddress : &transfer.mayConnectTo, &sink};
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve ? resolve.get() : unpin.get());
        // The own hop's connection is not kept: a redirect to the same host would reuse it.
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, ownHop ? 1L : 0L);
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
        curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
        // A pinned answer stays in the handle's cache until it is taken out: the next hops
        // resolve for themselves.
        if (pinned) unpin.reset(curl_slist_append(nullptr, ("-" + *pinned).c_str()));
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
