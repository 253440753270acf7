#include "app/settingsexchange/model/UserRulesCheck.h"

#include <fmt/format.h>

#include "converter/SafariVersion.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app {

std::optional<std::string> userRulesRefusal(const std::vector<FilterRuleDTO>& rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].ruleText.find_first_of("\r\n") != std::string::npos) {
            return fmt::format("user rule {} of {} holds a line break, and a rule is one line; nothing was changed",
                               i + 1, rules.size());
        }
    }
    return userRulesCountRefusal(rules.size());
}

std::optional<std::string> userRulesCountRefusal(std::size_t count) {
    const auto bound = static_cast<std::size_t>(converter::SafariVersion::autodetect().rulesLimit());
    return flm::userRulesBoundRefusal(count, bound);
}

}  // namespace tessiva::app
