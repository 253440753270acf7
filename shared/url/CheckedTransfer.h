#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/url/ProxyChoice.h"

namespace tessiva {

// A GET of an address that came from outside (an archive, a list, a redirect), which may
// reach only the addresses `mayConnectTo` accepts. Without a proxy every socket is
// checked as it opens, on the very address libcurl connects to. Through a proxy the
// socket is the proxy's (the user's own choice, so not held against the transfer) and the
// proxy reaches the target: the target host is checked instead, by its literal or every
// address its name resolves to, before the request is sent. A SOCKS4 or SOCKS5 proxy is
// handed an address, not a name: it gets one the check resolved, so no second resolution
// can lead elsewhere. Redirects are followed here, hop by hop, each checked the same way.
struct CheckedTransfer {
    std::string url;
    ProxySetting proxy;
    std::function<bool(const sockaddr&)> mayConnectTo;
    // The whole chain's end; nothing leaves the transfer's own time-outs as they are.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    long maxRedirects = 5;
    // What `url` itself may reach instead of `mayConnectTo`: the user's own address, which
    // may lie on this computer or its network. Its host is resolved here, once, every
    // address found must pass, and the connection goes to one of them. Its redirects are
    // held to `mayConnectTo`.
    std::function<bool(const sockaddr&)> firstHopMayConnectTo;
};

struct CheckedOutcome {
    CURLcode code = CURLE_OK;
    // Set when a hop was refused (the code is then CURLE_COULDNT_CONNECT): why its host
    // may not be reached, or empty when its socket was refused as it opened.
    std::optional<std::string> refusal;
    // The address of the last hop: the one refused, or the one that answered.
    std::string finalURL;
    // With `firstHopMayConnectTo`: what the first hop's host resolved to (IPv4 dotted, IPv6
    // without brackets).
    std::vector<std::string> firstHopAddresses;
};

// Runs `transfer` on `handle`, which the caller has set up (protocols, headers, time-outs,
// header callback) but for its URL, proxy, redirects, socket opening and body. The body
// of the answer that ends the chain goes to `sink`, whose false ends the transfer with
// CURLE_WRITE_ERROR; the bodies of the redirects are dropped.
CheckedOutcome performChecked(CURL* handle, const CheckedTransfer& transfer,
                              const std::function<bool(std::string_view)>& sink);

}  // namespace tessiva
