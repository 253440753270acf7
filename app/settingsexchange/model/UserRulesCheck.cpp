#include "app/settingsexchange/model/UserRulesCheck.h"

#include <string_view>

#include "converter/SafariVersion.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app {

std::optional<std::string> userRulesRefusal(const std::vector<FilterRuleDTO>& rules) {
    std::vector<std::string_view> texts;
    texts.reserve(rules.size());
    for (const auto& rule : rules) texts.emplace_back(rule.ruleText);
    if (auto refusal = flm::userRulesRefusal(texts)) return refusal;
    return userRulesCountRefusal(rules.size());
}

std::optional<std::string> userRulesCountRefusal(std::size_t count) {
    const auto bound = static_cast<std::size_t>(converter::SafariVersion::autodetect().rulesLimit());
    return flm::userRulesBoundRefusal(count, bound);
}

}  // namespace tessiva::app
