#pragma once

#include <string_view>

#include "converter/PublicSuffixList.h"

namespace tessiva::converter::DomainUtils {

// True when `candidate` is `domain` or lies under it. A `domain` written as a name
// followed by ".*" stands for that name under the candidate's public suffix.
bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain);
bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain, const PublicSuffixLookup& suffixes);

}  // namespace tessiva::converter::DomainUtils
