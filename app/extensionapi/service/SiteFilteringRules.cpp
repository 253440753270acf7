/*
 * Tells from a list of user rules whether filtering is off for a host, and works out which rule
 * texts to drop and which to add when the switch is flipped. Matching is left to the shared
 * checker, and the class keeps no rules: an edit is only returned, so the caller has to apply it.
 */
#include "app/extensionapi/service/SiteFilteringRules.h"

#include <set>

namespace tessiva::app::extensionapi {

SiteFilteringRules::SiteFilteringRules(std::shared_ptr<const UrlFilteringChecker> checker)
    : checker_(std::move(checker)) {}

bool SiteFilteringRules::isFilteringDisabled(std::string_view host, const RuleTexts& rules) const {
    if (checker_->hasBlockRule(host, rules)) return false;
    if (checker_->hasSiteAllowlistRule(host, rules)) return true;
    for (const auto& candidate : checker_->domainCandidates(host)) {
        if (checker_->hasSiteAllowlistRule(candidate, rules)) return true;
    }
    return false;
}

std::vector<std::string> SiteFilteringRules::filteringRulesOf(std::string_view host, const RuleTexts& rules) const {
    std::vector<std::string> found;
    // The checker gives one yes or no for a whole list, so each rule is put to it alone to learn
    // which texts match.
    for (const auto& rule : rules) {
        if (checker_->hasBlockRule(host, RuleTexts{rule})) found.push_back(rule);
    }
    return found;
}

std::optional<SiteFilteringRules::Edit> SiteFilteringRules::edit(std::string_view host, bool enable,
                                                                  const RuleTexts& rules) const {
    if (!UrlFilteringCheckerImpl::isValidHost(host)) return std::nullopt;
    Edit edit;
    if (enable) {
        // The inherited allowlist rule stays; the host's old block rules are dropped so that
        // repeating the switch leaves one.
        if (checker_->hasInheritedAllowlistRule(host, rules)) {
            edit.remove = filteringRulesOf(host, rules);
            edit.add = checker_->blockRule(host);
        } else {
            for (const auto& rule : rules) {
                if (checker_->hasSiteAllowlistRule(host, RuleTexts{rule})) edit.remove.push_back(rule);
            }
        }
        return edit;
    }
    // A text found by both lookups is listed once; the set keeps its own copy, so the original can
    // be moved.
    std::set<std::string> seen;
    for (auto& rule : filteringRulesOf(host, rules)) {
        if (seen.insert(rule).second) edit.remove.push_back(std::move(rule));
    }
    for (auto& rule : checker_->allowlistRules(host, rules)) {
        if (seen.insert(rule).second) edit.remove.push_back(std::move(rule));
    }
    edit.add = checker_->allowlistRule(host);
    return edit;
}

}  // namespace tessiva::app::extensionapi
