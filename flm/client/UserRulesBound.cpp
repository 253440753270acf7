/*
 * Decides whether user rules may be stored, by their number and by the text of each rule. One
 * predicate makes each decision, and the public functions wrap it in two forms: one returns the
 * reason as text, the other throws it. For a rule's text, the bare fault is found first and then
 * set into a sentence, either for a single rule or for a place in a list. A list is judged only up
 * to its first refused rule.
 */
#include "flm/client/UserRulesBound.h"

#include <fmt/format.h>


namespace tessiva::flm {

std::string userRulesOverBoundReason(std::size_t count, std::size_t bound) {
    return fmt::format("{} user rules are more than the {} rules a content blocker can hold; nothing was changed", count,
                       bound);
}

UserRulesOverBound::UserRulesOverBound(std::size_t count, std::size_t bound)
    : UserRulesRefused(userRulesOverBoundReason(count, bound)), count_(count), bound_(bound) {}

namespace {

// With a bound of 100 and 150 rules stored, 150 and 120 pass but 151 does not. The callback runs
// only past the bound, and an empty one leaves the bound as the sole limit.
bool withinBound(std::size_t count, std::size_t bound, const std::function<std::size_t()>& storedCount) {
    if (count <= bound) return true;
    return storedCount && count <= storedCount();
}

}  // namespace

std::optional<std::string> userRulesBoundRefusal(std::size_t count, std::size_t bound,
                                                 const std::function<std::size_t()>& storedCount) {
    if (withinBound(count, bound, storedCount)) return std::nullopt;
    return userRulesOverBoundReason(count, bound);
}

void requireUserRulesWithinBound(std::size_t count, std::size_t bound, const std::function<std::size_t()>& storedCount) {
    if (!withinBound(count, bound, storedCount)) throw UserRulesOverBound(count, bound);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool onlyBlanks(std::string_view rule) {
    // Keeps the empty rule storable; the loop alone finds no other character in it and would call
    // it blank.
    if (rule.empty()) return false;
    for (const char c : rule) {
        if (!isBlank(c)) return false;
    }
    return true;
}

// The first character that has no place in a rule: C0 controls but the tab, DEL, and the
// C1 controls (U+0080-U+009F, a terminal's 8-bit escapes among them), with the line
// separators a rules text is cut at. As a code point; nothing when there is none.
std::optional<char32_t> firstControl(std::string_view rule) {
    // Going byte by byte is enough for UTF-8: a control below 0x80 is one byte, and C2 and E2 are
    // lead bytes, which no continuation byte can equal.
    for (std::size_t i = 0; i < rule.size(); ++i) {
        const auto c = static_cast<unsigned char>(rule[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return c;
        const auto next = i + 1 < rule.size() ? static_cast<unsigned char>(rule[i + 1]) : 0;
        // After C2 the second byte equals the code point: C2 85 is U+0085.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return next;
        if (c == 0xE2 && next == 0x80 && i + 2 < rule.size()) {
            const auto last = static_cast<unsigned char>(rule[i + 2]);
            // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028.
            if (last == 0xA8 || last == 0xA9) return 0x2000 + last - 0x80;
        }
    }
    return std::nullopt;
}

// Wider than the cuts of textLines, which splits at LF and CR only.
bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

template <class Text>
std::optional<RefusedUserRule> firstRefused(const std::vector<Text>& rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (auto fault = userRuleFault(rules[i]))
            return RefusedUserRule{i, fmt::format("user rule {} of {} {}; nothing was changed", i + 1, rules.size(), *fault)};
    }
    return std::nullopt;
}

template <class Text>
std::optional<std::string> firstRefusal(const std::vector<Text>& rules) {
    auto refused = firstRefused(rules);
    if (!refused) return std::nullopt;
    return std::move(refused->reason);
}

}  // namespace

std::optional<std::string> userRuleFault(std::string_view rule) {
    // Blanks, then controls, then length: a rule with several faults is reported for the first of
    // these.
    if (onlyBlanks(rule)) return std::string("is only blanks");
    if (const auto control = firstControl(rule)) {
        // A NUL found is a present optional holding 0, so presence is tested first and the value
        // after.
        if (*control == 0) return std::string("holds a NUL byte");
        if (isLineBreak(*control)) return std::string("holds a line break, and a rule is one line");
        return fmt::format("holds the control character U+{:04X}", static_cast<std::uint32_t>(*control));
    }
    if (userRuleTooLong(rule)) return fmt::format("has more than {} characters", kMaxUserRuleCharacters);
    return std::nullopt;
}

// Characters as the refusal counts them: code points, each mark and each half of a flag
// one, so that no run of marks joined to one letter passes the bound.
bool userRuleTooLong(std::string_view rule) {
    // A character takes at least one byte, so a text with no more bytes than the limit needs no
    // count.
    if (rule.size() <= kMaxUserRuleCharacters) return false;
    std::size_t characters = 0;
    for (const char c : rule) {
        // Continuation bytes, 10xxxxxx, are not counted: 40000 two-byte letters are 80000 bytes
        // but 40000 characters, and pass. The count stops at character 65537.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > kMaxUserRuleCharacters) return true;
    }
    return false;
}

std::optional<std::string> userRuleRefusal(std::string_view rule) {
    if (auto fault = userRuleFault(rule)) return "the user rule " + *fault + "; nothing was changed";
    return std::nullopt;
}

std::optional<RefusedUserRule> firstRefusedUserRule(const std::vector<std::string_view>& rules) {
    return firstRefused(rules);
}

std::optional<std::string> userRulesRefusal(const std::vector<std::string>& rules) { return firstRefusal(rules); }

std::optional<std::string> userRulesRefusal(const std::vector<std::string_view>& rules) { return firstRefusal(rules); }

void requireUserRule(std::string_view rule) {
    if (auto refusal = userRuleRefusal(rule)) throw UserRulesRefused(*refusal);
}

void requireUserRules(const std::vector<std::string>& rules) {
    if (auto refusal = userRulesRefusal(rules)) throw UserRulesRefused(*refusal);
}

}  // namespace tessiva::flm
