/*
 * Translates the older filter states and user rules into values the migration can apply, without
 * storing anything itself. indexFilters splits the catalogue ids into two lists that share no id,
 * and userRules builds one ordered rule list with a flag for each rule and one for the whole.
 */
#include "app/settingsexchange/legacy/LegacyMapper.h"

#include <set>

#include "shared/logger/Logger.h"

namespace tessiva::app::Legacy {
namespace {

constexpr int64_t kOldAnnoyancesId = 14;
const std::vector<int64_t> kAnnoyancesReplacement = {18, 19, 22, 21, 20};

}  // namespace

IndexFiltersChange Mapper::indexFilters(const std::map<int64_t, bool>& filters) const {
    if (filters.empty()) {
        LogWarn("No state for filters");
        return {};
    }
    std::map<int64_t, bool> kept;
    for (const auto& [id, enabled] : filters) {
        // Ids outside 1 to 999, such as 0 or 1000, do not count as index filters and are dropped.
        if (id >= 1 && id <= 999) kept[id] = enabled;
    }
    if (kept.empty()) {
        LogWarn("No index filters");
        return {};
    }
    std::set<int64_t> enable;
    std::set<int64_t> disable;
    std::vector<int64_t> replacement;
    if (const auto it = kept.find(kOldAnnoyancesId); it != kept.end()) {
        disable.insert(kOldAnnoyancesId);
        if (it->second) replacement = kAnnoyancesReplacement;
    }
    for (const auto& [id, enabled] : kept) {
        if (id == kOldAnnoyancesId) continue;
        (enabled ? enable : disable).insert(id);
    }
    // Overrides an explicit off state: {2: on, 14: on, 18: off} gives enable 2, 18, 19, 20, 21, 22
    // and disable 14.
    for (int64_t id : replacement) {
        enable.insert(id);
        disable.erase(id);
    }
    return {true, {enable.begin(), enable.end()}, {disable.begin(), disable.end()}};
}

UserRulesResult Mapper::userRules(const std::optional<UserRulesConfig>& config) const {
    if (!config) return {true, {}};
    const bool rulesOn = config->enabled.value_or(true);
    const bool allowlistOn = config->allowlistEnabled.value_or(true);
    const bool normalMode = config->defaultAllowlistMode.value_or(true);
    UserRulesResult result;
    if (config->blockListDomains) {
        result.rules.push_back({ruleBuilder_->invertedAllowlistRule(*config->blockListDomains), allowlistOn && !normalMode});
    }
    if (config->whiteListDomains) {
        for (const auto& domain : *config->whiteListDomains)
            result.rules.push_back({ruleBuilder_->allowlistRule(domain), allowlistOn && normalMode});
    }
    if (config->userFilterRules) {
        // With rules off and the allowlist on, the whole has to stay on for the allowlist entries,
        // so the user's rules are switched off one by one. With both off they keep their flags,
        // and result.enabled turns off the whole.
        for (const auto& rule : *config->userFilterRules) result.rules.push_back({rule, rulesOn || !allowlistOn});
    }
    result.enabled = rulesOn || allowlistOn;
    return result;
}

}  // namespace tessiva::app::Legacy
