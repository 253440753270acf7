#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::NetworkRuleParser {

// A network rule split into its parts; the views point into the rule text.
struct BasicRuleParts {
    std::string_view pattern;
    std::optional<std::string_view> options;
    bool whitelist = false;
};

// "@@" marker, URL pattern and the options after the rightmost unescaped "$" (a "$"
// before "/" belongs to a regular expression). Throws SyntaxError for an empty text.
BasicRuleParts parseRuleText(std::string_view ruleText);

struct ExtractedDomain {
    std::string_view domain;  // empty when the pattern does not start with a usable host
    bool patternMatchesPath = false;
    bool operator==(const ExtractedDomain&) const = default;
};

// The host name at the head of a URL pattern, after one of the known prefixes.
ExtractedDomain extractDomain(std::string_view pattern);

// The pattern with a non-ASCII host replaced by its IDNA form, else unchanged.
std::optional<std::string> encodeDomainIfRequired(const std::optional<std::string>& pattern);

// Replaces every occurrence of a non-ASCII head domain in `pattern` by its IDNA form;
// false when nothing changed.
bool encodeDomainInPlace(std::string& pattern);

}  // namespace tessiva::converter::NetworkRuleParser
