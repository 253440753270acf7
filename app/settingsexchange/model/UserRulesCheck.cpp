/*
 * Judges user rules brought in from elsewhere, either refusing the list whole with a reason or
 * taking out single rules and naming them. Both removers share one template and differ only in
 * which of the faulty rules they pick.
 */
#include "app/settingsexchange/model/UserRulesCheck.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "converter/SafariVersion.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app {

std::optional<std::string> userRulesRefusal(const std::vector<FilterRuleDTO>& rules) {
    std::vector<std::string_view> texts;
    texts.reserve(rules.size());
    // Views into the caller's strings, valid only while the rules stay unchanged.
    for (const auto& rule : rules) texts.emplace_back(rule.ruleText);
    if (auto refusal = flm::userRulesRefusal(texts)) return refusal;
    return userRulesCountRefusal(rules.size());
}

namespace {

bool holdsUnicodeLineBreak(std::string_view text) {
    // The UTF-8 bytes of U+0085, U+2028 and U+2029.
    for (const std::string_view mark : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// Takes out each rule `leftOut` picks, naming it with its fault.
template <class Pick>
std::vector<std::string> takeOut(std::vector<FilterRuleDTO>& rules, const Pick& leftOut) {
    std::vector<std::string> named;
    std::vector<FilterRuleDTO> kept;
    kept.reserve(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto fault = flm::userRuleFault(rules[i].ruleText);
        // A rule goes only when it is both faulty and picked; a picked rule without a fault stays.
        if (!fault || !leftOut(rules[i].ruleText)) {
            kept.push_back(std::move(rules[i]));
            continue;
        }
        // Escaped, so that a terminal escape or a line break in it does nothing to the log.
        constexpr std::size_t kShown = 200;
        const std::string& text = rules[i].ruleText;
        // Cuts at a character's start: if a three-byte character begins at byte 199, byte 200 is a
        // continuation byte, so the cut steps back to 199.
        std::size_t cut = std::min(kShown, text.size());
        while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        // The replace handler matters: with the default one, dump throws on invalid UTF-8.
        const std::string shown = nlohmann::json(text.substr(0, cut)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        // Numbers count from 1 in the list as given, since it is replaced only after the loop.
        named.push_back("user rule " + std::to_string(i + 1) + " of " + std::to_string(rules.size()) + " " + shown +
                        (cut < text.size() ? "... (" + std::to_string(text.size()) + " bytes)" : "") + " " + *fault);
    }
    rules = std::move(kept);
    return named;
}

}  // namespace

std::vector<std::string> takeOutUnsavableRules(std::vector<FilterRuleDTO>& rules) {
    return takeOut(rules, [](std::string_view) { return true; });
}

std::vector<std::string> takeOutRulesWithUnicodeLineBreaks(std::vector<FilterRuleDTO>& rules) {
    return takeOut(rules, holdsUnicodeLineBreak);
}

std::optional<std::string> userRulesCountRefusal(std::size_t count) {
    const auto bound = static_cast<std::size_t>(converter::SafariVersion::autodetect().rulesLimit());
    return flm::userRulesBoundRefusal(count, bound);
}

}  // namespace tessiva::app
