#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/devconfig/DeveloperConfig.h"
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"

namespace tessiva::app {

// A developer's replacement of some fields of the level table, from the "url_filter"
// member of the developer configuration. Read, never written.
struct URLFilterLevelOverrides {
    struct Level {
        std::optional<std::string> pirServerURL;
        std::optional<std::string> pirPrivacyPassIssuerURL;
        std::optional<std::string> pirAuthenticationToken;
        std::optional<std::string> bloomParamsURL;
    };

    std::optional<Level> essential;
    std::optional<Level> safe;
    std::optional<Level> family;

    const std::optional<Level>& level(URLFilterProtectionLevel level) const;

    // Nothing when the value is not an object, a member has the wrong type or a URL
    // member holds no URL; missing members and nulls are no overrides.
    static std::optional<URLFilterLevelOverrides> decode(const nlohmann::json& value);
    static std::optional<URLFilterLevelOverrides> loadDevConfigOverrides(DeveloperConfig& config);

    // Replaces the fields that `overrides` sets in the level's entry; true when it set any.
    static bool merge(const std::optional<Level>& overrides, URLFilterProtectionLevel level, URLFilterLevelTable& table);
};

}  // namespace tessiva::app
