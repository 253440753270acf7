/*
 * Runs the checks on a replacement list from cheapest to dearest and returns at the first failure,
 * with a flag that tells size refusals from malformed rules.
 */
#include "app/services/userrules/UserRulesLimits.h"

#include <functional>
#include <string_view>
#include <vector>

namespace tessiva::app::services {

std::optional<UserRulesBoundFailure> userRulesBoundPassed(const ui::UserRules& rules, std::size_t maxRules,
                                                std::optional<std::size_t> storedCount) {
    const auto count = static_cast<std::size_t>(rules.rules_size());
    std::function<std::size_t()> stored;
    // Without a stored count the function stays empty, so the bound is checked with no stored list
    // to compare.
    if (storedCount) stored = [n = *storedCount] { return n; };
    if (auto refusal = flm::userRulesBoundRefusal(count, maxRules, stored)) return UserRulesBoundFailure{*refusal, true};
    // The byte total first: it is cheap, and a list over it needs no character walk.
    std::size_t total = 0;
    for (const auto& rule : rules.rules()) {
        total += rule.rule().size();
        if (total > kMaxUserRulesBytes)
            return UserRulesBoundFailure{"the rules take more than " + std::to_string(kMaxUserRulesBytes) + " bytes", true};
    }
    // Views into the message's own strings, valid while rules is unchanged.
    std::vector<std::string_view> texts;
    texts.reserve(static_cast<std::size_t>(rules.rules_size()));
    for (const auto& rule : rules.rules()) texts.emplace_back(rule.rule());
    // The index finds the refused text again, to tell whether length was the reason.
    if (auto refused = flm::firstRefusedUserRule(texts))
        return UserRulesBoundFailure{std::move(refused->reason), flm::userRuleTooLong(texts[refused->index])};
    return std::nullopt;
}

}  // namespace tessiva::app::services
