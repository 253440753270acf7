/*
 * Tells whether a user rule concerns a domain, and turns domains into allowlist rules and back by
 * adding or removing fixed text at the ends. Only the association check parses its rule; the
 * conversions work on the text alone and do not validate it. The methods keep no state, so they
 * can be called in any order.
 */
#include "converter/WebExtensionHelpers.h"

#include <algorithm>

#include "converter/NetworkRuleParser.h"
#include "converter/RuleFactory.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {
constexpr std::string_view kAllowlistStart = "@@||";
constexpr std::string_view kAllowlistEnd = "^$document";
constexpr std::string_view kInvertedStart = "@@||*$document,domain=~";
}  // namespace

bool WebExtensionHelpers::userRuleIsAssociated(std::string_view domain, std::string_view userRule) const {
    RulePtr rule;
    try {
        rule = RuleFactory::createRule(userRule, SafariVersion::autodetect());
    } catch (const SyntaxError&) {
        return false;
    }
    if (!rule) return false;
    auto named = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), domain) != list.end();
    };
    if (named(rule->permittedDomains) || named(rule->restrictedDomains)) return true;
    if (const NetworkRule* network = rule->asNetwork()) {
        const auto extracted = NetworkRuleParser::extractDomain(network->urlRuleText);
        // Without the empty check, an empty `domain` would match a rule from which no domain was
        // extracted.
        return !extracted.domain.empty() && extracted.domain == domain;
    }
    return false;
}

std::string WebExtensionHelpers::convertDomainToAllowlistRule(std::string_view domain) const {
    std::string rule(domain);
    // Each end is tested on its own, so a finished rule passes through unchanged and
    // "example.org^$document" gains only the "@@||".
    if (!rule.starts_with(kAllowlistStart)) rule.insert(0, kAllowlistStart);
    if (!rule.ends_with(kAllowlistEnd)) rule += kAllowlistEnd;
    return rule;
}

std::string WebExtensionHelpers::convertAllowlistRuleToDomain(std::string_view rule) const {
    if (rule.starts_with(kAllowlistStart)) rule.remove_prefix(kAllowlistStart.size());
    if (rule.ends_with(kAllowlistEnd)) rule.remove_suffix(kAllowlistEnd.size());
    return std::string(rule);
}

std::string WebExtensionHelpers::convertDomainToInvertedAllowlistRule(std::string_view domain) const {
    if (domain.starts_with(kInvertedStart)) return std::string(domain);
    return std::string(kInvertedStart) + std::string(domain);
}

std::string WebExtensionHelpers::convertInvertedAllowlistRuleToDomain(std::string_view rule) const {
    // The domain ends this form, so only the front is cut: "@@||*$document,domain=~example.org"
    // gives "example.org", and text without that start comes back as it is.
    if (rule.starts_with(kInvertedStart)) rule.remove_prefix(kInvertedStart.size());
    return std::string(rule);
}

}  // namespace tessiva::converter
