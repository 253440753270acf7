#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "flm/client/FLMModel.h"

namespace tessiva::app {

// The fixed numbers of the catalogue's predefined groups.
struct FiltersDefinedGroups {
    int64_t adBlocking = 1;
    int64_t privacy = 2;
    int64_t socialWidgets = 3;
    int64_t annoyances = 4;
    int64_t security = 5;
    int64_t other = 6;
    int64_t languageSpecific = 7;
};

using FilterIdsByGroup = std::map<int64_t, std::vector<int64_t>>;

// An immutable snapshot of the filters by group, each group's filters split into
// recommended and other ones.
class FiltersIndex {
public:
    virtual ~FiltersIndex() = default;
    virtual int64_t unblockSearchAdsFilterId() const = 0;
    virtual int64_t cookieNoticeFilterId() const = 0;
    virtual int64_t popUpsFilterId() const = 0;
    virtual int64_t widgetsFilterId() const = 0;
    virtual int64_t otherAnnoyanceFilterId() const = 0;
    virtual int64_t mobileBannersFilter() const = 0;
    virtual const std::vector<int64_t>& annoyanceFiltersIds() const = 0;
    virtual const FiltersDefinedGroups& definedGroups() const = 0;
    virtual const std::vector<flm::FilterGroup>& groups() const = 0;
    virtual const FilterIdsByGroup& filtersByGroups() const = 0;
    virtual const FilterIdsByGroup& recommendedFiltersIdsByGroupDict() const = 0;
    virtual const FilterIdsByGroup& otherFiltersIdsByGroupDict() const = 0;
    virtual int64_t customGroupId() const = 0;
};

class FiltersIndexImpl final : public FiltersIndex {
public:
    static constexpr int64_t kNeverRecommendedFilterId = 11;

    // `groups` should leave out the custom group: filters of groups not given are in no map.
    FiltersIndexImpl(const std::vector<flm::FilterInfo>& filters, const std::vector<flm::FilterTag>& tags,
                     std::vector<flm::FilterGroup> groups, int64_t customGroupId);

    int64_t unblockSearchAdsFilterId() const override { return 10; }
    int64_t cookieNoticeFilterId() const override { return 18; }
    int64_t popUpsFilterId() const override { return 19; }
    int64_t widgetsFilterId() const override { return 22; }
    int64_t otherAnnoyanceFilterId() const override { return 21; }
    int64_t mobileBannersFilter() const override { return 20; }
    const std::vector<int64_t>& annoyanceFiltersIds() const override { return annoyanceFiltersIds_; }
    const FiltersDefinedGroups& definedGroups() const override { return definedGroups_; }
    const std::vector<flm::FilterGroup>& groups() const override { return groups_; }
    const FilterIdsByGroup& filtersByGroups() const override { return filtersByGroups_; }
    const FilterIdsByGroup& recommendedFiltersIdsByGroupDict() const override { return recommended_; }
    const FilterIdsByGroup& otherFiltersIdsByGroupDict() const override { return other_; }
    int64_t customGroupId() const override { return customGroupId_; }

    // The id of the first tag whose keyword is exactly "recommended"; 0 when none is.
    int64_t recommendedTagId() const { return recommendedTagId_; }

private:
    FiltersDefinedGroups definedGroups_;
    std::vector<flm::FilterGroup> groups_;
    int64_t customGroupId_;
    int64_t recommendedTagId_ = 0;
    FilterIdsByGroup filtersByGroups_;
    FilterIdsByGroup recommended_;
    FilterIdsByGroup other_;
    std::vector<int64_t> annoyanceFiltersIds_;
};

// The ids listed under `groupId`, or none when the map has no entry.
const std::vector<int64_t>& filterIdsOfGroup(const FilterIdsByGroup& map, int64_t groupId);

}  // namespace tessiva::app
