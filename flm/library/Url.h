#pragma once

#include <optional>
#include <string>

namespace tessiva::flm::library {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;
    std::string port;
    std::string path;
};

std::optional<UrlParts> parseUrl(const std::string& url);

// `reference` resolved against `base`; nullopt when either does not parse.
std::optional<std::string> resolveUrl(const std::string& base, const std::string& reference);

// True when `target` has the scheme, host and port of `base`, and for file URLs
// lies in the folder of `base` or below it.
bool isSameOrigin(const std::string& base, const std::string& target);

bool isHttpUrl(const std::string& url);

// The percent-decoded local path a file URL names; nullopt for another scheme, a
// remote host, or a path that decodes to a NUL byte.
std::optional<std::string> localPathOf(const std::string& fileUrl);

bool isFileUrl(const std::string& url);

// Last path component of a URL, or "".
std::string lastPathComponent(const std::string& url);

}  // namespace tessiva::flm::library
