/*
 * Builds the filter lists by group once, in the constructor, and the lookup helper reads them
 * without changing them. The recommended tag's id is found first, because splitting each group
 * depends on it. The annoyance list comes last, as it draws on the finished split.
 */
#include "app/pipeline/index/FiltersIndex.h"

#include <algorithm>

namespace tessiva::app {

const std::vector<int64_t>& filterIdsOfGroup(const FilterIdsByGroup& map, int64_t groupId) {
    // The static empty vector lets a missing group return a reference that stays valid.
    static const std::vector<int64_t> none;
    auto it = map.find(groupId);
    return it == map.end() ? none : it->second;
}

FiltersIndexImpl::FiltersIndexImpl(const std::vector<flm::FilterInfo>& filters,
                                   const std::vector<flm::FilterTag>& tags, std::vector<flm::FilterGroup> groups,
                                   int64_t customGroupId)
    : groups_(std::move(groups)), customGroupId_(customGroupId) {
    for (const auto& tag : tags) {
        if (tag.keyword == "recommended") {
            recommendedTagId_ = tag.id;
            break;
        }
    }
    for (const auto& group : groups_) {
        // Indexing creates the entries up front, so a group without filters still has an empty
        // list in all three maps.
        auto& all = filtersByGroups_[group.id];
        auto& recommended = recommended_[group.id];
        auto& other = other_[group.id];
        for (const auto& filter : filters) {
            if (filter.groupId != group.id) continue;
            all.push_back(filter.filterId);
            const bool tagged = std::any_of(filter.tags.begin(), filter.tags.end(),
                                            [&](const flm::FilterTag& t) { return t.id == recommendedTagId_; });
            // Filter 11 goes to the other list even when tagged.
            if (tagged && filter.filterId != kNeverRecommendedFilterId) {
                recommended.push_back(filter.filterId);
            } else {
                other.push_back(filter.filterId);
            }
        }
    }
    // The four fixed ids lead, then the group's recommended ids, then its others: {30} and {31}
    // give 18, 21, 22, 19, 30, 31.
    annoyanceFiltersIds_ = {cookieNoticeFilterId(), otherAnnoyanceFilterId(), widgetsFilterId(), popUpsFilterId()};
    for (const auto* map : {&recommended_, &other_}) {
        const auto& ids = filterIdsOfGroup(*map, definedGroups_.annoyances);
        annoyanceFiltersIds_.insert(annoyanceFiltersIds_.end(), ids.begin(), ids.end());
    }
}

}  // namespace tessiva::app
