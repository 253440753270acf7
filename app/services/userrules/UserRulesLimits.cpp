#include "app/services/userrules/UserRulesLimits.h"

#include "app/services/userrules/GraphemeCount.h"
#include "flm/client/UserRulesBound.h"

#include <functional>

namespace tessiva::app::services {

bool exceedsCharacters(std::string_view utf8, std::size_t limit) {
    // A character takes at least one byte and at least one code point, so only a text
    // with more of both than the limit needs the character walk.
    if (utf8.size() <= limit) return false;
    std::size_t codePoints = 0;
    for (const char byte : utf8) codePoints += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (codePoints <= limit) return false;
    // A text ICU cannot walk counts as too long: refused, never let through unchecked.
    return countGraphemes(utf8, limit) > limit;
}

std::optional<std::string> userRulesBoundPassed(const ui::UserRules& rules, std::size_t maxRules,
                                                std::optional<std::size_t> storedCount) {
    const auto count = static_cast<std::size_t>(rules.rules_size());
    std::function<std::size_t()> stored;
    if (storedCount) stored = [n = *storedCount] { return n; };
    if (auto refusal = flm::userRulesBoundRefusal(count, maxRules, stored)) return refusal;
    // The byte total first: it is cheap, and a list over it needs no character walk.
    std::size_t total = 0;
    for (const auto& rule : rules.rules()) {
        total += rule.rule().size();
        if (total > kMaxUserRulesBytes)
            return "the rules take more than " + std::to_string(kMaxUserRulesBytes) + " bytes";
    }
    for (int i = 0; i < rules.rules_size(); ++i) {
        if (exceedsCharacters(rules.rules(i).rule(), kMaxUserRuleCharacters)) {
            return "rule " + std::to_string(i + 1) + " has more than " + std::to_string(kMaxUserRuleCharacters) +
                   " characters";
        }
    }
    return std::nullopt;
}

}  // namespace tessiva::app::services
