/*
 * Shortens a rule text over 200 bytes, stepping back past UTF-8 continuation bytes: a two-byte
 * character starting at index 199 leaves 199 bytes.
 */
#include "app/pipeline/conversion/RuleInLog.h"

namespace tessiva::app {

std::string ruleInLog(const std::string& rule) {
    constexpr std::size_t kShown = 200;
    if (rule.size() <= kShown) return rule;
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(rule[cut]) & 0xC0) == 0x80) --cut;
    return rule.substr(0, cut) + "... (" + std::to_string(rule.size()) + " bytes)";
}

}  // namespace tessiva::app
