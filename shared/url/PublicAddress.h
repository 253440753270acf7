#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessiva {

// The scheme (lower case) and host (as written there) of a URL, read by libcurl's parser.
struct SchemeAndHost {
    std::string scheme;
    std::string host;
};
std::optional<SchemeAndHost> schemeAndHost(const std::string& url);

// Whether an IPv4 or IPv6 address lies on the internet at large: not loopback, private,
// link-local, shared (carrier-grade NAT), unspecified, multicast or reserved, also when
// written as an IPv4 address inside IPv6.
bool isPublicAddress(const sockaddr& address);

// The address as text: IPv4 dotted, IPv6 in its short form without brackets; empty for
// another family.
std::string addressLiteral(const sockaddr& address);
// The same text for an address literal of a URL's host ("[::1]" too), or nothing when
// the text is no address.
std::optional<std::string> normalisedLiteral(const std::string& text);

// Why a host named by outside input (an archive, say) may not be reached: "localhost" and
// its sub-names, an address literal that is not public, or a name that resolves to one.
// Nothing when every address it resolves to is public, or it resolves to none (a fetch
// then fails by itself).
std::optional<std::string> nonPublicHostReason(const std::string& host);
// The same for the host of an http(s) URL; an address that names no host is refused.
std::optional<std::string> nonPublicURLReason(const std::string& url);

// What checking a host when only addresses `allowed` accepts may be reached found: the
// same checks as above with that rule ("localhost" stands for 127.0.0.1 and ::1 without
// asking the resolver), and for a name that resolves to nothing here a
// refusal when `unresolvedRefused`. When nothing is refused, `addresses` holds what the
// host resolved to, every one allowed, as literals (IPv6 in brackets): a connection made
// to one of them goes where the check looked, whatever the name resolves to next.
struct HostCheck {
    struct Address {
        int family = AF_UNSPEC;
        std::string literal;
    };
    std::optional<std::string> refusal;
    std::vector<Address> addresses;
};
HostCheck checkHost(const std::string& host, const std::function<bool(const sockaddr&)>& allowed,
                    bool unresolvedRefused);

}  // namespace tessiva
