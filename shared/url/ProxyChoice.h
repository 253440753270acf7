#pragma once

#include <optional>
#include <string>

namespace tessiva {

// Where a transfer's proxy comes from.
struct ProxySetting {
    enum class Mode { system, none, custom };
    Mode mode = Mode::system;
    std::string custom;  // the proxy of `custom`
};

// The proxy a transfer to `url` goes through, or nothing for a direct connection.
// `system` reads the environment the way libcurl does (`http_proxy`, `https_proxy` or
// `HTTPS_PROXY`, then `all_proxy` or `ALL_PROXY`); `no_proxy` or `NO_PROXY` exempts
// hosts from `system` and `custom` alike. A transfer given this answer explicitly
// goes where its checks expect.
std::optional<std::string> proxyFor(const std::string& url, const ProxySetting& setting);

}  // namespace tessiva
