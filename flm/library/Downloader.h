#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::flm::library {

enum class ProxyMode { system = 0, none = 1, custom = 2 };

struct DownloadOptions {
    std::chrono::milliseconds timeout{60000};
    bool allowFileUrls = false;  // only the catalogue's own lists may come from files
    ProxyMode proxyMode = ProxyMode::system;
    std::string customProxy;
    size_t maxBytes = 64u << 20;
    // For a file URL: the canonical folder the file must lie in (an include of a local list).
    std::string confineToFolder;
    // Every http(s) connection (redirects and proxies too) only to a public address, checked
    // as its socket opens, so that no name resolving anew and no redirect reaches this
    // computer or its network.
    bool publicAddressesOnly = false;
    // The list's own address as the user typed it. A fetch of exactly `url` resolves its
    // host once and may reach, besides public addresses, `localAddresses` (or, while the
    // user checks or adds it, whatever `anyLocalAddress` allows); what it resolved to goes
    // to `resolvedTo`. Its redirects are held to public addresses.
    struct OwnAddress {
        std::string url;
        std::vector<std::string> localAddresses;  // literals: IPv4 dotted, IPv6 without brackets
        bool anyLocalAddress = false;
        std::vector<std::string>* resolvedTo = nullptr;
    };
    std::optional<OwnAddress> ownAddress;
};

// Fetches one document whole. Throws FlmError: http_strict_200_response for any
// status other than 200, timed_out, http_client_network_error,
// http_client_body_recovery_failed for a body cut short or too large,
// path_not_found for a missing file, invalid_configuration for a URL of a
// scheme that is not allowed or a local file that is not a regular one,
// AddressRefused (http_client_network_error) for a connection the options do not allow.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::string fetch(const std::string& url, const DownloadOptions& options) = 0;
};

class CurlDownloader final : public Downloader {
public:
    CurlDownloader();
    std::string fetch(const std::string& url, const DownloadOptions& options) override;
};

}  // namespace tessiva::flm::library
