#pragma once

#include <string_view>

#include "engine/PublicSuffixList.h"

namespace tessiva::engine {

// The candidate host equals the domain or lies under it; a domain ending in ".*" names
// its text under the candidate's own public suffix.
bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain, const PublicSuffixRules& psl);

}  // namespace tessiva::engine
