#pragma once

#include <string_view>

#include "converter/PublicSuffixList.h"

namespace tessiva::converter::DomainUtils {

// True when `candidate` is `domain` or lies under it. A `domain` written as a name
// followed by ".*" stands for that name under the candidate's public suffix.
bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain);
bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain, const PublicSuffixLookup& suffixes);

// True when every byte of the lower-case `host` may stand in a host name, or it is a
// bracketed IPv6 address («[::1]»): a domain condition with a path, a blank or a «|»
// never matches a page's host.
bool isHostName(std::string_view host);

}  // namespace tessiva::converter::DomainUtils
