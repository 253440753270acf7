#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/blockers/SafariBlockerType.h"
#include "converter/ContentBlockerType.h"
#include "flm/client/FLMModel.h"

namespace tessiva::app {

// The predefined filter groups and the group ids they stand for; `custom` stands for
// the filter-list manager's custom group.
using FiltersDefinedGroup = flm::ReservedFilterGroupId;

// The filter-list manager's ids that grouping needs.
struct GroupingIds {
    int64_t userRulesId = 0;
    int64_t specialGroupId = 0;
    int64_t customGroupId = 0;
};

// The blocker that takes the rules of a filter group; none for a group no blocker lists.
std::optional<converter::ContentBlockerType> blockerForGroup(int64_t groupId, int64_t customGroupId);

SafariBlockerType safariBlockerType(converter::ContentBlockerType type);

using BlockerRules = std::map<converter::ContentBlockerType, std::vector<std::string>>;

// The active rules of the enabled filters spread over the six blockers: each group's
// rules to its blocker, the special group's to `other`, the user rules to every
// blocker, rules an untrusted filter may not carry left out, then the
// "!#safari_cb_affinity" blocks moved and repeated lines removed (first one kept).
// Holds all six blockers, an empty list for a blocker without rules.
BlockerRules groupActiveRules(const std::vector<flm::ActiveFilterInfo>& filters, const GroupingIds& ids);

}  // namespace tessiva::app
