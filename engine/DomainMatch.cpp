/*
 * Decides whether a host equals a domain or lies beneath it, resolving a trailing ".*" through the
 * public suffix rules first.
 */
#include "engine/DomainMatch.h"

#include <string>

namespace tessiva::engine {

namespace {

bool plainMatch(std::string_view candidate, std::string_view domain) {
    if (candidate == domain) return true;
    // The dot check stops "notexample.com" from matching "example.com"; the size check keeps the
    // index in range.
    return candidate.size() > domain.size() && candidate.ends_with(domain) &&
           candidate[candidate.size() - domain.size() - 1] == '.';
}

}  // namespace

bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain, const PublicSuffixRules& psl) {
    if (domain.ends_with(".*")) {
        std::string_view stem = domain.substr(0, domain.size() - 2);
        if (stem.empty()) return false;
        auto suffix = psl.parsePublicSuffix(candidate);
        if (!suffix) return false;
        std::string full = std::string(stem) + "." + suffix->suffix;
        return plainMatch(candidate, full);
    }
    return plainMatch(candidate, domain);
}

}  // namespace tessiva::engine
