#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::app::services {

struct ThirdPartyDependency {
    std::string name;
    std::string version;
    bool operator==(const ThirdPartyDependency&) const = default;
};

// The built-in components, then those of the property list at `resource` (a dictionary
// of dictionaries with "Name" and "Version"), sorted by name in code-point order. A
// missing file or another shape adds nothing; a damaged list is logged and adds nothing.
std::vector<ThirdPartyDependency> buildThirdPartyDependencies(const std::optional<std::filesystem::path>& resource);

// The process's list, from the bundle's "ThirdPartyDependencies.plist", built once.
const std::vector<ThirdPartyDependency>& thirdPartyDependencies();

}  // namespace tessiva::app::services
