/*
 * Checks how the service turns framework records into answers about filters, groups, rule texts,
 * counts and fetched metadata. A test usually scripts a protobuf response or a failure for a
 * MethodId, calls a query through flm() and compares the result; where the request matters, it is
 * read back from the recorded calls. A scripted response must be in place before the query and
 * stays until it is replaced, so one response can serve several queries. Missing records and
 * failed calls lead to neutral answers such as an empty list, none or false.
 */
#include <gtest/gtest.h>

#include "flm/client/tests/ServiceFixture.h"

namespace tessiva::flm {
namespace {

using namespace testing;
using M = MethodId;

class Queries : public ServiceTest {};

// Filter 2 lacks the installed flag but counts as installed because it is custom, while filter 3
// has neither flag and is left out. The user-rules filter, id 10, is listed as installed but not
// as enabled, since its record does not set that flag.
TEST_F(Queries, InstalledAndEnabledKeepTheUserRulesFilterByItsOwnFlags) {
    framework->respond(M::getStoredFiltersMetadata,
                       storedList({stored(1, [](auto& m) { m.set_is_installed(true); }),
                                   stored(2, [](auto& m) { m.set_is_custom(true); m.set_is_enabled(true); }),
                                   stored(3),
                                   stored(ScriptedFramework::kUserRulesId, [](auto& m) { m.set_is_custom(true); })}));
    auto ids = [](const std::vector<FilterInfo>& list) {
        std::vector<int64_t> out;
        for (auto& f : list) out.push_back(f.filterId);
        return out;
    };
    EXPECT_EQ(ids(flm().getAllFilters()), (std::vector<int64_t>{1, 2, 3, 10}));
    EXPECT_EQ(ids(flm().getInstalledFilters()), (std::vector<int64_t>{1, 2, 10}));
    EXPECT_EQ(ids(flm().getEnabledFilters()), (std::vector<int64_t>{2}));
    const auto all = flm().getAllFilters();
    // The stored record does say is_custom for this filter, so the service has to clear the flag
    // while converting it.
    EXPECT_FALSE(all[3].isCustom) << "the user-rules filter is never custom";
    EXPECT_TRUE(all[1].isCustom);
}

// The title and the URL go into the stored record; name is what the service should make of them.
struct NameCase {
    std::string title;
    std::string downloadUrl;
    std::string name;
};

class FilterName : public ServiceTest, public ::testing::WithParamInterface<NameCase> {};

// A title wins over the URL. Without one, the name is the last path segment with the query cut off
// and percent escapes decoded, so "my%20list.txt" becomes "my list.txt". If the URL gives nothing
// either, the filter is still returned, with an empty name.
TEST_P(FilterName, ComesFromTitleOrDownloadUrl) {
    // The lambda is called on the spot, so what gets registered is the finished response.
    framework->respond(M::getStoredFilterMetadataById, [] {
        pb::GetStoredFilterMetadataByIdResponse r;
        r.mutable_filter_list()->set_id(4);
        r.mutable_filter_list()->set_title(GetParam().title);
        r.mutable_filter_list()->set_download_url(GetParam().downloadUrl);
        return r;
    }());
    auto filter = flm().getFilter(4);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(All, FilterName,
                         ::testing::Values(NameCase{"Title", "https://x.example/a/list.txt", "Title"},
                                           NameCase{"", "https://x.example/a/list.txt?v=1", "list.txt"},
                                           NameCase{"", "https://x.example/a/my%20list.txt", "my list.txt"},
                                           NameCase{"", "not a url", ""}, NameCase{"", "", ""}));

TEST_F(Queries, MissingRecordIsLoggedAndNone) {
    tessiva::testing::ScopedLogCapture logs;
    // The call succeeds, but the response has no filter_list set, which is how a missing filter
    // shows up. The two flag queries below then answer false instead of failing.
    framework->respond(M::getStoredFilterMetadataById, pb::GetStoredFilterMetadataByIdResponse());
    EXPECT_FALSE(flm().getFilter(77));
    EXPECT_TRUE(logs.contains("getStoredFiltersMetadataById (77) -> nil"));
    EXPECT_FALSE(flm().isFilterEnabled(77));
    EXPECT_FALSE(flm().isIndexFilterInstalled(77));
}

// Sets two of the three flags, so the installed query answering false shows that each getter reads
// its own field. The record carries no id, so the id is checked on the request instead.
TEST_F(Queries, FlagsComeFromTheStoredRecord) {
    pb::GetStoredFilterMetadataByIdResponse r;
    r.mutable_filter_list()->set_is_enabled(true);
    r.mutable_filter_list()->set_is_trusted(true);
    framework->respond(M::getStoredFilterMetadataById, r);
    EXPECT_TRUE(flm().isFilterEnabled(5));
    EXPECT_TRUE(flm().isFilterTrusted(5));
    EXPECT_FALSE(flm().isIndexFilterInstalled(5));
    EXPECT_EQ(ScriptedFramework::lastRequest<pb::GetStoredFilterMetadataByIdRequest>(M::getStoredFilterMetadataById)
                  .id(),
              5);
}

TEST_F(Queries, GroupsHideTheCustomGroupsName) {
    pb::GetAllGroupsResponse r;
    auto* g1 = r.add_groups();
    g1->set_id(1);
    g1->set_name("Ad blocking");
    auto* g2 = r.add_groups();
    // The custom group is recognised by its id. It stays in the list and only its name is blanked,
    // although the framework sends "Custom".
    g2->set_id(ScriptedFramework::kCustomGroupId);
    g2->set_name("Custom");
    framework->respond(M::getAllGroups, r);
    const auto groups = flm().getGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Ad blocking");
    EXPECT_EQ(groups[0].reservedGroupId(), ReservedFilterGroupId::adBlocking);
    EXPECT_EQ(groups[1].name, "");
}

// The counts arrive as 3 then 1, with none for filter 2. The result follows the order of the
// stored list and is joined by id: (1, 10), then (3, 30). Filter 2 is dropped and not given a
// count of 0, which would look like an empty filter.
TEST_F(Queries, RulesCountLeavesOutFiltersWithoutACount) {
    framework->respond(M::getStoredFiltersMetadata, storedList({stored(1), stored(2), stored(3)}));
    pb::GetRulesCountResponse counts;
    auto* c = counts.add_rules_count_by_filter();
    c->set_filter_id(3);
    c->set_rules_count(30);
    c = counts.add_rules_count_by_filter();
    c->set_filter_id(1);
    c->set_rules_count(10);
    framework->respond(M::getRulesCount, counts);
    const auto joined = flm().getStoredFilterMetadataWithRulesCount();
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0].first.filterId, 1);
    EXPECT_EQ(joined[0].second, 10);
    EXPECT_EQ(joined[1].first.filterId, 3);
    EXPECT_EQ(joined[1].second, 30);
    const auto request = ScriptedFramework::lastRequest<pb::GetRulesCountRequest>(M::getRulesCount);
    // All three ids are asked for, so filter 2 is missing because of the answer and not because of
    // the request.
    EXPECT_EQ(std::vector<int32_t>(request.ids().begin(), request.ids().end()), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(flm().getAllFilters().size(), 3u);
}

TEST_F(Queries, FetchedMetadataFallsBackToUrlNameAndZeroVersion) {
    pb::FetchFilterListMetadataResponse r;
    r.mutable_metadata()->set_url("https://x.example/lists/extra.txt");
    r.mutable_metadata()->set_rules_count(12);
    framework->respond(M::fetchFilterListMetadata, r);
    auto metadata = flm().fetchFilterMetadata("https://x.example/lists/extra.txt");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->name, "extra.txt");
    EXPECT_EQ(metadata->version, "0.0.0.0");
    EXPECT_EQ(metadata->rulesCount, 12);
}

// The response nests two levels: the outer metadata holds the body and an inner metadata record. A
// body without the inner record gives none; once the inner record exists, here because its title
// is set, both parts are returned.
TEST_F(Queries, FetchWithBodyNeedsTheMetadataRecord) {
    pb::FetchFilterListMetadataWithBodyResponse r;
    r.mutable_metadata()->set_filter_body("||a^");
    framework->respond(M::fetchFilterListMetadataWithBody, r);
    EXPECT_FALSE(flm().fetchFilterMetadataWithBody("u"));
    r.mutable_metadata()->mutable_metadata()->set_title("T");
    framework->respond(M::fetchFilterListMetadataWithBody, r);
    auto answer = flm().fetchFilterMetadataWithBody("u");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first.name, "T");
    EXPECT_EQ(answer->second, "||a^");
}

// Rule texts as the framework keeps them.
struct RulesCase {
    std::string name;
    std::string rules;
    // Disabled rules as one text, with a line for each rule.
    std::string disabled;
    std::string enabledContent;
    std::vector<FilterRule> filterRules;
};

class RuleContent : public ServiceTest, public ::testing::WithParamInterface<RulesCase> {};

// Two views of the same text: the rule list keeps every line and flags it, while the enabled
// content leaves the disabled lines out.
TEST_P(RuleContent, EnabledTextAndRuleList) {
    pb::GetFilterRulesAsStringsResponse r;
    r.add_rules_list()->set_rules(GetParam().rules);
    r.mutable_rules_list(0)->set_disabled_rules(GetParam().disabled);
    framework->respond(M::getFilterRulesAsStrings, r);
    EXPECT_EQ(flm().getEnabledRulesContent(3), GetParam().enabledContent);
    EXPECT_EQ(flm().getFilterRules(3), GetParam().filterRules);
}

// With no disabled text, the content is returned untouched, CRLF included. Otherwise it is split
// and joined again with LF, so "a\r\nb\r\nc" without b gives "a\nc". A disabled text of "\n" holds
// an empty rule, so it disables the empty line and "a\n\nb" becomes "a\nb". Leading empty lines
// stay in the rule list but not in the joined text. Some literals are broken up because a hex
// escape would take a following b or c as another digit.
INSTANTIATE_TEST_SUITE_P(
    All, RuleContent,
    ::testing::Values(
        RulesCase{"NoDisabledKeepsTextAsItIs", "a\r\nb\n", "", "a\r\nb\n", {{"a", true}, {"b", true}}},
        RulesCase{"CrLfMiddleDisabled", "a\r\nb\r\nc", "b", "a\nc", {{"a", true}, {"b", false}, {"c", true}}},
        RulesCase{"EmptyLineBetweenRules", "a\n\nb", "x", "a\n\nb", {{"a", true}, {"", true}, {"b", true}}},
        RulesCase{"EmptyLineDisabledToo", "a\n\nb", "\n", "a\nb", {{"a", true}, {"", false}, {"b", true}}},
        RulesCase{"LeadingEmptyLinesVanish", "\n\na\nb", "b", "a", {{"", true}, {"", true}, {"a", true}, {"b", false}}},
        // Only LF and CR end a rule: one an older version stored with a Unicode
        // separator in it stays whole.
        RulesCase{"UnicodeSeparatorsStayInsideTheirRule", "a\xE2\x80\xA8" "b\xC2\x85" "c\nd", "d",
                  "a\xE2\x80\xA8" "b\xC2\x85" "c", {{"a\xE2\x80\xA8" "b\xC2\x85" "c", true}, {"d", false}}}),
    [](const auto& info) { return info.param.name; });

// No response is scripted, so the framework's answer has no rules record. Only getRulesContent can
// tell this apart from an empty text, as it returns none; the other two return an empty list and
// an empty string.
TEST_F(Queries, NoRulesRecordGivesNothing) {
    EXPECT_FALSE(flm().getRulesContent(3));
    EXPECT_TRUE(flm().getFilterRules(3).empty());
    EXPECT_EQ(flm().getEnabledRulesContent(3), "");
}

struct ActiveCase {
    std::string name;
    std::string text;
    std::vector<std::string> rules;
};

class ActiveRules : public ServiceTest, public ::testing::WithParamInterface<ActiveCase> {};

// The ids and the trusted flag must pass through unchanged, while the raw text becomes a list of
// rules.
TEST_P(ActiveRules, SplitIntoRulesAtEveryLineEnd) {
    pb::GetActiveRulesRawResponse r;
    auto* info = r.add_rules();
    info->set_filter_id(2);
    info->set_group_id(3);
    info->set_is_trusted(true);
    info->set_rules(GetParam().text);
    framework->respond(M::getActiveRulesRaw, r);
    const auto active = flm().getActiveRulesInfo();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0], (ActiveFilterInfo{2, 3, GetParam().rules, true}));
    // A protobuf message with no field set serializes to zero bytes, so an empty request means
    // that no filter ids were given.
    EXPECT_EQ(ScriptedFramework::callsTo(M::getActiveRulesRaw).at(0).request, "") << "asks for every filter";
}

// Unlike getFilterRules, this split drops empty lines: "a\n\nb\n" gives just a and b. A text made
// only of line ends gives no rules, but the filter's entry is still returned. Spaces and tabs are
// part of a rule and are not trimmed.
INSTANTIATE_TEST_SUITE_P(All, ActiveRules,
                         ::testing::Values(ActiveCase{"EmptyLineAndFinalLineFeed", "a\n\nb\n", {"a", "b"}},
                                           ActiveCase{"CrLfLineEnds", "||a^\r\n||b^\r\n", {"||a^", "||b^"}},
                                           ActiveCase{"CrAlone", "a\rb", {"a", "b"}},
                                           ActiveCase{"OnlyLineEnds", "\n\r\n\r", {}},
                                           ActiveCase{"KeepsOtherWhitespace", " a \tb", {" a \tb"}}),
                         [](const auto& info) { return info.param.name; });

// Goes through three states: no record, a record with empty text, and a record with text. A record
// alone is not enough, since the answer depends on the text in it.
TEST_F(Queries, DisabledRulesPresence) {
    EXPECT_FALSE(flm().hasDisabledRules(1)) << "no record";
    pb::GetDisabledRulesResponse r;
    r.add_rules_raw()->set_filter_id(1);
    framework->respond(M::getDisabledRules, r);
    EXPECT_FALSE(flm().hasDisabledRules(1)) << "empty text";
    r.mutable_rules_raw(0)->set_text("x");
    framework->respond(M::getDisabledRules, r);
    EXPECT_TRUE(flm().hasDisabledRules(1));
}

// A failed call gives the caller an empty list, so the log is the only place in this test where
// the framework's own message shows up.
TEST_F(Queries, FailedCallIsLoggedBehindTheDatabaseNameAndNeutral) {
    tessiva::testing::ScopedLogCapture logs;
    framework->fail(M::getAllTags, "database is locked");
    EXPECT_TRUE(flm().getTags().empty());
    EXPECT_TRUE(logs.contains("bkflm_standard.db: "));
    EXPECT_TRUE(logs.contains("\"database is locked\""));
}

TEST_F(Queries, IdsOutsideThirtyTwoBitsAreRefusedNotCut) {
    tessiva::testing::ScopedLogCapture logs;
    const int64_t tooBig = int64_t{1} << 32;  // would narrow to 0
    EXPECT_FALSE(flm().getFilter(tooBig));
    // One bad id refuses the whole call: id 1 is valid, yet enableFilterLists is not called for it
    // either.
    flm().setFilters({1, tooBig}, true);
    EXPECT_FALSE(flm().removeCustomFilters({tooBig}));
    // The three empty call lists show that the range check comes before the framework is reached.
    EXPECT_TRUE(ScriptedFramework::callsTo(M::getStoredFilterMetadataById).empty());
    EXPECT_TRUE(ScriptedFramework::callsTo(M::enableFilterLists).empty());
    EXPECT_TRUE(ScriptedFramework::callsTo(M::deleteCustomFilterLists).empty());
    EXPECT_TRUE(logs.contains("Filter id 4294967296 is outside the framework's 32-bit range"));
}

// With a working framework, the path and the name are the ones it reports, not built from the
// configured working folder.
TEST_F(Queries, DatabasePathAndNameComeFromTheFramework) {
    EXPECT_EQ(flm().databasePath(), "/data/flm/bkflm_standard.db");
    EXPECT_EQ(flm().databaseName(), "bkflm_standard.db");
    EXPECT_EQ(flm().constants(), (FLMConstants{10, 20, -3, 1, 0}));
}

}  // namespace
}  // namespace tessiva::flm
