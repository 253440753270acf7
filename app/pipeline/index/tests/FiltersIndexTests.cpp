/*
 * Builds small filter sets and checks how the index sorts their ids: by group, by whether a filter
 * carries the recommended tag, and into the annoyance list. The tag is looked up by name among the
 * tags given, and the last constructor argument is the custom group's id. Each test builds its own
 * index, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "app/pipeline/index/FiltersIndex.h"

namespace tessiva::app {
namespace {

using Ids = std::vector<int64_t>;

flm::FilterInfo taggedFilter(int64_t id, int64_t group, std::vector<int64_t> tagIds = {}) {
    flm::FilterInfo f;
    f.filterId = id;
    f.groupId = group;
    for (auto t : tagIds) f.tags.push_back({t, ""});
    return f;
}

// Two tags share a name, so the lookup has to choose: the first test expects 7, the one listed
// first.
const std::vector<flm::FilterTag> kTags{{5, "purpose:ads"}, {7, "recommended"}, {9, "recommended"}};
const std::vector<flm::FilterGroup> kGroups{{1, "Ads", 1}, {3, "Social", 3}, {4, "Annoyances", 4}, {6, "Empty", 6}};

TEST(FiltersIndexTest, SplitsEachGroupIntoRecommendedAndOtherFilters) {
    FiltersIndexImpl index({taggedFilter(2, 1, {7}), taggedFilter(11, 1, {7}), taggedFilter(3, 1, {5}), taggedFilter(14, 4, {7}),
                            taggedFilter(18, 4), taggedFilter(1000000, 0, {7})},
                           kTags, kGroups, 0);
    EXPECT_EQ(index.recommendedTagId(), 7);
    EXPECT_EQ(index.filtersByGroups().at(1), (Ids{2, 11, 3}));
    EXPECT_EQ(index.recommendedFiltersIdsByGroupDict().at(1), Ids{2});
    EXPECT_EQ(index.otherFiltersIdsByGroupDict().at(1), (Ids{11, 3}));  // 11 is never recommended
    for (const auto* map : {&index.filtersByGroups(), &index.recommendedFiltersIdsByGroupDict(),
                            &index.otherFiltersIdsByGroupDict()}) {
        EXPECT_EQ(map->at(6), Ids{});
        EXPECT_FALSE(map->count(0));  // the custom group was not given
    }
    EXPECT_EQ(index.customGroupId(), 0);
    // The first four ids come out even when group 4 has no filters, as the next test shows. Group
    // 4's own 14 and 18 follow, and 18 stays in twice.
    EXPECT_EQ(index.annoyanceFiltersIds(), (Ids{18, 21, 22, 19, 14, 18}));
    EXPECT_EQ(index.groups(), kGroups);
    EXPECT_EQ(index.definedGroups().languageSpecific, 7);
}

TEST(FiltersIndexTest, WithoutARecommendedTagOnlyTagZeroCounts) {
    // The name match is case-sensitive, so no tag is found and the id falls back to 0.
    const std::vector<flm::FilterTag> tags{{1, "Recommended"}};
    FiltersIndexImpl index({taggedFilter(2, 1, {1}), taggedFilter(3, 1, {0})}, tags, kGroups, 0);
    EXPECT_EQ(index.recommendedTagId(), 0);
    EXPECT_EQ(index.recommendedFiltersIdsByGroupDict().at(1), Ids{3});
    EXPECT_EQ(index.otherFiltersIdsByGroupDict().at(1), Ids{2});
    EXPECT_EQ(index.annoyanceFiltersIds(), (Ids{18, 21, 22, 19}));
}

TEST(FiltersIndexTest, MissingGroupReadsAsEmpty) {
    FiltersIndexImpl index({}, {}, {}, 0);
    EXPECT_TRUE(filterIdsOfGroup(index.recommendedFiltersIdsByGroupDict(), 1).empty());
}

}  // namespace
}  // namespace tessiva::app
