#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/devconfig/DeveloperConfig.h"
#include "app/urlfilter/levels/URLFilterProtectionLevel.h"

namespace tessiva::app {

// One level's configuration of the system URL filter. URLs are absolute URL texts.
struct URLFilterLevelConfiguration {
    std::string pirServerURL;
    std::optional<std::string> pirPrivacyPassIssuerURL;
    // Empty: none is configured and one is built at run time.
    std::string pirAuthenticationToken;
    std::string bloomParamsURL;

    friend bool operator==(const URLFilterLevelConfiguration&, const URLFilterLevelConfiguration&) = default;
};

using URLFilterLevelTable = std::map<URLFilterProtectionLevel, URLFilterLevelConfiguration>;

// The deployment's three hosts, from "URLFilterServers.json" in the bundle's resources:
// {"pirServer": …, "privacyPassIssuer": …, "filtersServer": …}, each an https URL of
// scheme and host only.
struct URLFilterServers {
    std::string pirServer;
    std::string privacyPassIssuer;
    std::string filtersServer;

    // Nothing (logged at error level) when the file is missing or any member is not
    // such a URL.
    static std::optional<URLFilterServers> load(const std::filesystem::path& file);
    static std::optional<URLFilterServers> fromBundle();
};

// The built-in table: one entry per level on the given servers.
URLFilterLevelTable defaultURLFilterConfigurations(const URLFilterServers& servers);

// Merges the developer overrides of `config` into `table`; logs the levels that had
// any, in the order essential, safe, family.
void applyDevConfigOverrides(URLFilterLevelTable& table, DeveloperConfig& config);

// The effective table (built-in table plus developer overrides), computed once on
// first use, safely under concurrent first access; immutable afterwards.
class URLFilterLevelConfigurations {
public:
    URLFilterLevelConfigurations(std::optional<URLFilterServers> servers, DeveloperConfig& config);

    // The process's table: the bundle's servers and the process's developer configuration.
    static URLFilterLevelConfigurations& shared();

    // Empty when the servers could not be read.
    const URLFilterLevelTable& defaultConfigurations();
    const URLFilterLevelTable& configurations();

private:
    std::optional<URLFilterServers> servers_;
    DeveloperConfig& config_;
    std::once_flag defaultsOnce_;
    std::once_flag effectiveOnce_;
    URLFilterLevelTable defaults_;
    URLFilterLevelTable effective_;
};

}  // namespace tessiva::app
