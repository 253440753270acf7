/*
 * Tests host names against the domains of rule conditions, and tells which texts could be a host
 * at all. Matching is by text and is case-sensitive.
 */
#include "converter/DomainUtils.h"

#include <algorithm>

#include <string>

namespace tessiva::converter::DomainUtils {

bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain) {
    if (domain.size() >= 2 && domain.ends_with(".*"))
        return isDomainOrSubdomain(candidate, domain, *publicSuffixLookup());
    // No public-suffix lookup is needed: skip taking the shared lookup.
    if (candidate == domain) return true;
    if (domain.size() >= candidate.size()) return false;
    // The byte before the matched tail must be a dot: under "example.com", "ads.example.com" has
    // one at index 3, while "myexample.com" has "y" at index 1. The size test above keeps this
    // index from wrapping.
    return candidate.ends_with(domain) && candidate[candidate.size() - domain.size() - 1] == '.';
}

bool isDomainOrSubdomain(std::string_view candidate, std::string_view domain, const PublicSuffixLookup& suffixes) {
    // Declared outside the branch because `domain` views it until the return. For
    // "maps.google.co.uk" and "google.*", suffix "co.uk" gives "google.co.uk".
    std::string expanded;
    if (domain.ends_with(".*")) {
        std::string_view base = domain.substr(0, domain.size() - 2);
        if (base.empty()) return false;
        const auto suffix = suffixes.parsePublicSuffix(candidate);
        if (!suffix) return false;
        expanded.reserve(base.size() + 1 + suffix->suffix.size());
        expanded.append(base).append(".").append(suffix->suffix);
        domain = expanded;
    }
    if (candidate == domain) return true;
    if (domain.size() >= candidate.size()) return false;
    return candidate.ends_with(domain) && candidate[candidate.size() - domain.size() - 1] == '.';
}

bool isHostName(std::string_view host) {
    const auto isHostByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    };
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        });
    // An empty host passes, having no byte to fail.
    return std::all_of(host.begin(), host.end(), isHostByte);
}

}  // namespace tessiva::converter::DomainUtils
