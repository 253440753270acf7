#include "app/services/userrules/UserRulesLimits.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace tessiva::app::services {

bool exceedsCharacters(std::string_view utf8, std::size_t limit) {
    // A character takes at least one byte and at least one code point, so only a text
    // with more of both than the limit needs the character walk.
    if (utf8.size() <= limit) return false;
    std::size_t codePoints = 0;
    for (const char byte : utf8) codePoints += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (codePoints <= limit) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(breaks, text, &status);
    bool exceeds = true;  // a text ICU cannot walk is refused, never let through unchecked
    if (U_SUCCESS(status)) {
        std::size_t count = 0;
        ubrk_first(breaks);
        while (ubrk_next(breaks) != UBRK_DONE) {
            if (++count > limit) break;
        }
        exceeds = count > limit;
    }
    ubrk_close(breaks);
    utext_close(text);
    return exceeds;
}

bool userRulesWithinLimits(const ui::UserRules& rules, std::size_t maxRules) {
    if (static_cast<std::size_t>(rules.rules_size()) > maxRules) return false;
    for (const auto& rule : rules.rules()) {
        if (exceedsCharacters(rule.rule(), kMaxUserRuleCharacters)) return false;
    }
    std::size_t total = 0;
    for (const auto& rule : rules.rules()) {
        total += rule.rule().size();
        if (total > kMaxUserRulesBytes) return false;
    }
    return true;
}

}  // namespace tessiva::app::services
