/*
 * Spreads the rules of the active filters over the content blockers. groupActiveRules first
 * collects rules by filter group, then maps each group to its blocker with blockerForGroup, adds
 * the special group's and the user rules, lets the affinity grouper build the list of each
 * blocker, and finally drops repeated lines from each list. safariBlockerType translates the
 * converter's blocker type into the one the app's storage uses.
 */
#include "app/pipeline/conversion/RuleGrouping.h"

#include <string_view>
#include <unordered_set>

#include "app/pipeline/conversion/UntrustedRules.h"
#include "converter/AffinityRulesGrouper.h"

namespace tessiva::app {
namespace {

using converter::ContentBlockerType;

// Works in two passes, because the set holds views into the strings and moving a string while it
// is still in the set would leave a view to changed text. For a, b, a the first pass marks keep,
// keep, drop, and the second leaves a, b.
void removeRepeatedLines(std::vector<std::string>& lines) {
    std::vector<bool> keep(lines.size());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) keep[i] = seen.insert(lines[i]).second;
    }
    // Compacted only once no view into the lines is left.
    size_t out = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!keep[i]) continue;
        // Skipped when the line is already in its place, which avoids moving a string onto itself.
        if (out != i) lines[out] = std::move(lines[i]);
        ++out;
    }
    lines.resize(out);
}

}  // namespace

std::optional<ContentBlockerType> blockerForGroup(int64_t groupId, int64_t customGroupId) {
    // Tested before the switch because the custom group's id is known only at run time and cannot
    // be a case label.
    if (groupId == customGroupId) return ContentBlockerType::custom;
    switch (static_cast<FiltersDefinedGroup>(groupId)) {
        case FiltersDefinedGroup::adBlocking:
        case FiltersDefinedGroup::languageSpecific: return ContentBlockerType::general;
        case FiltersDefinedGroup::privacy: return ContentBlockerType::privacy;
        case FiltersDefinedGroup::social:
        case FiltersDefinedGroup::annoyances: return ContentBlockerType::socialWidgetsAndAnnoyances;
        case FiltersDefinedGroup::other: return ContentBlockerType::other;
        case FiltersDefinedGroup::security: return ContentBlockerType::security;
    }
    return std::nullopt;
}

SafariBlockerType safariBlockerType(ContentBlockerType type) {
    switch (type) {
        case ContentBlockerType::general: return SafariBlockerType::general;
        case ContentBlockerType::privacy: return SafariBlockerType::privacy;
        case ContentBlockerType::socialWidgetsAndAnnoyances: return SafariBlockerType::socialWidgetsAndAnnoyances;
        case ContentBlockerType::other: return SafariBlockerType::other;
        case ContentBlockerType::custom: return SafariBlockerType::custom;
        case ContentBlockerType::security: return SafariBlockerType::security;
    }
    return SafariBlockerType::general;
}

BlockerRules groupActiveRules(const std::vector<flm::ActiveFilterInfo>& filters, const GroupingIds& ids) {
    const std::vector<std::string>* userRules = nullptr;
    std::vector<std::string> specialRules;
    std::map<int64_t, std::vector<std::string>> byGroup;  // ascending ids: a stable order
    for (const auto& filter : filters) {
        if (filter.filterId == ids.userRulesId) {
            // Points into the caller's filters instead of copying. User rules skip the
            // untrusted-rule check below, whatever the record's isTrusted says.
            userRules = &filter.rules;  // a later record replaces an earlier one
            continue;
        }
        const bool special = filter.groupId == ids.specialGroupId;
        if (!special && !blockerForGroup(filter.groupId, ids.customGroupId)) continue;
        auto& target = special ? specialRules : byGroup[filter.groupId];
        for (const auto& rule : filter.rules) {
            if (filter.isTrusted || isAllowedInUntrustedFilter(rule)) target.push_back(rule);
        }
    }

    converter::AffinityRulesGrouper::Groups work;
    for (auto& [groupId, rules] : byGroup) {
        // Two groups can share a blocker, as ad blocking and language-specific both go to general,
        // so a blocker may have several entries in work. The lookup cannot be empty here, since
        // groups without a blocker were skipped above.
        if (!rules.empty()) work.emplace_back(*blockerForGroup(groupId, ids.customGroupId), std::move(rules));
    }
    if (!specialRules.empty()) work.emplace_back(ContentBlockerType::other, std::move(specialRules));
    if (userRules && !userRules->empty()) {
        for (auto type : converter::ContentBlockerTypes::allCases) work.emplace_back(type, *userRules);
    }

    BlockerRules grouped = converter::AffinityRulesGrouper::group(work);
    // Done after grouping, when lines from several groups and from the user rules have met in one
    // list. Each blocker's list is handled alone, so the same line may stay in several blockers.
    for (auto& [type, lines] : grouped) removeRepeatedLines(lines);
    return grouped;
}

}  // namespace tessiva::app
