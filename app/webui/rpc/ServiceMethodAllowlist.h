#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tessiva::webui {

// The methods each service of the schema declares, generated from the schema's
// services; callback services have no row.
namespace ServiceMethodAllowlist {
// The row of the service (names compared whole, with case), or null without one.
const std::set<std::string, std::less<>>* declaredMethods(std::string_view service);
}  // namespace ServiceMethodAllowlist

}  // namespace tessiva::webui
