/*
 * Runs the operations that install, remove and edit filters against a scripted framework, and
 * checks both what they return and which requests they send. A test scripts the replies, calls the
 * service through flm() and then reads the recorded calls; captured logs show why an operation did
 * nothing. Replies are set per method, so a later one takes the place of an earlier one, while the
 * recorded calls add up over a test.
 */
#include <gtest/gtest.h>

#include "flm/client/tests/ServiceFixture.h"

namespace tessiva::flm {
namespace {

using namespace testing;
using M = MethodId;

class Changes : public ServiceTest {
protected:
    // Makes the framework know filter 5, with `fill` adjusting its record. Calling it again within
    // a test changes what the next lookup finds.
    void storeOne(std::function<void(pb::StoredFilterMetadata&)> fill) {
        pb::GetStoredFilterMetadataByIdResponse r;
        *r.mutable_filter_list() = stored(5, std::move(fill));
        framework->respond(M::getStoredFilterMetadataById, r);
    }
    // Copies a protobuf field into a vector, which compares directly with the expected ids.
    static std::vector<int32_t> ids(const google::protobuf::RepeatedField<int32_t>& field) {
        return std::vector<int32_t>(field.begin(), field.end());
    }
};

TEST_F(Changes, UninstallRefusesTheUserRules) {
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(flm().uninstallFilter(ScriptedFramework::kUserRulesId));
    EXPECT_TRUE(logs.contains("bkflm_standard.db: Attempt to delete the user rules"));
    // 14 is the lift-up, so the refusal comes before even a lookup of the filter.
    EXPECT_EQ(ScriptedFramework::methodsCalled(), (std::vector<int32_t>{14})) << "only the lift-up at creation";
}

// The stored record chooses the request: a custom filter is deleted, while one that is not custom
// stays known and is only set as not installed.
TEST_F(Changes, UninstallDeletesCustomAndUninstallsCatalogueFilters) {
    storeOne([](auto& m) { m.set_is_custom(true); });
    EXPECT_TRUE(flm().uninstallFilter(5));
    EXPECT_EQ(ids(ScriptedFramework::lastRequest<pb::DeleteCustomFilterListsRequest>(M::deleteCustomFilterLists).ids()),
              std::vector<int32_t>{5});
    storeOne({});
    EXPECT_TRUE(flm().uninstallFilter(5));
    const auto request = ScriptedFramework::lastRequest<pb::InstallFilterListsRequest>(M::installFilterLists);
    EXPECT_EQ(ids(request.ids()), std::vector<int32_t>{5});
    EXPECT_FALSE(request.is_installed());
}

TEST_F(Changes, UninstallOfAnUnknownIdChangesNothing) {
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(flm().uninstallFilter(6));
    EXPECT_TRUE(logs.contains("getStoredFilterMetadataById (6) -> nil"));
    // These checks must stand before the second half, which does send a delete request.
    EXPECT_TRUE(ScriptedFramework::callsTo(M::deleteCustomFilterLists).empty());
    EXPECT_TRUE(ScriptedFramework::callsTo(M::installFilterLists).empty());
    framework->fail(M::deleteCustomFilterLists);
    storeOne([](auto& m) { m.set_is_custom(true); });
    EXPECT_FALSE(flm().uninstallFilter(5)) << "a failed delete is no success";
}

TEST_F(Changes, EmptyIdListsFollowEachOperationsRule) {
    flm().setFilters({}, true);
    flm().setIndexFilters({}, true);
    EXPECT_TRUE(flm().removeCustomFilters(FilterIdList{}));
    flm().setCustomFilters({}, true);
    // Four operations get an empty list, yet only two calls follow the lift-up, so at least two of
    // them send nothing. Removing no custom filters still counts as success.
    EXPECT_EQ(ScriptedFramework::methodsCalled(), (std::vector<int32_t>{14, 1, 2}));
}

// Being installed is the only condition: of 1, 2 and 3, the custom filter 3 is taken too and 2,
// not installed, is left out. When nothing is installed, no request with an empty list is sent.
TEST_F(Changes, UninstallIndexFiltersTakesEveryInstalledOne) {
    framework->respond(M::getStoredFiltersMetadata, storedList({stored(1)}));
    flm().uninstallIndexFilters();
    EXPECT_TRUE(ScriptedFramework::callsTo(M::installFilterLists).empty()) << "nothing installed, only the listing";
    framework->respond(M::getStoredFiltersMetadata,
                       storedList({stored(1, [](auto& m) { m.set_is_installed(true); }), stored(2),
                                   stored(3, [](auto& m) {
                                       m.set_is_installed(true);
                                       m.set_is_custom(true);
                                   })}));
    flm().uninstallIndexFilters();
    const auto request = ScriptedFramework::lastRequest<pb::InstallFilterListsRequest>(M::installFilterLists);
    EXPECT_EQ(ids(request.ids()), (std::vector<int32_t>{1, 3}));
    EXPECT_FALSE(request.is_installed());
}

// The user rules carry the custom mark just as filter 1 does, so the mark alone would delete them;
// they have to be left out by their id. Filter 2 is not custom and stays.
TEST_F(Changes, RemoveAllCustomFiltersKeepsTheUserRules) {
    framework->respond(M::getStoredFiltersMetadata,
                       storedList({stored(1, [](auto& m) { m.set_is_custom(true); }), stored(2),
                                   stored(ScriptedFramework::kUserRulesId, [](auto& m) { m.set_is_custom(true); })}));
    flm().removeCustomFilters();
    EXPECT_EQ(ids(ScriptedFramework::lastRequest<pb::DeleteCustomFilterListsRequest>(M::deleteCustomFilterLists).ids()),
              std::vector<int32_t>{1});
}

// Ids are handled in order, a lookup and then an update for each: 1 is updated, 2 has no record
// and ends the run, so 3 is not updated and the change to 1 stays.
TEST_F(Changes, SetCustomFiltersStopsAtTheFirstMissingRecord) {
    tessiva::testing::ScopedLogCapture logs;
    framework->on(M::getStoredFilterMetadataById, [](const std::string& request) {
        const auto id = decode<pb::GetStoredFilterMetadataByIdRequest>(request)->id();
        pb::GetStoredFilterMetadataByIdResponse r;
        if (id != 2) *r.mutable_filter_list() = stored(id, [](auto& m) { m.set_title("Kept title"); });
        return ok(r);
    });
    flm().setCustomFilters({1, 2, 3}, true);
    const auto updates = ScriptedFramework::callsTo(M::updateCustomFilterMetadata);
    ASSERT_EQ(updates.size(), 1u);
    const auto request = decode<pb::UpdateCustomFilterMetadataRequest>(updates[0].request).value();
    EXPECT_EQ(request.filter_id(), 1);
    // The request carries title and trust together, so the stored title is sent back along with
    // the new trust.
    EXPECT_EQ(request.title(), "Kept title");
    EXPECT_TRUE(request.is_trusted());
    EXPECT_TRUE(logs.contains("getStoredFilterMetadataById (2) -> nil"));
}

TEST_F(Changes, InstallReturnsTheNewIdOrInvalid) {
    pb::InstallCustomFilterListResponse r;
    r.mutable_filter_list()->set_id(42);
    framework->respond(M::installCustomFilterList, r);
    EXPECT_EQ(flm().installCustomFilter("https://x.example/l.txt", true, std::nullopt, "about"), 42);
    const auto request =
        ScriptedFramework::lastRequest<pb::InstallCustomFilterListRequest>(M::installCustomFilterList);
    // A title of nullopt is left out of the request, not sent as an empty text.
    EXPECT_FALSE(request.has_title());
    EXPECT_EQ(request.description(), "about");

    framework->fail(M::installCustomFilterList, "cannot download");
    EXPECT_EQ(flm().installCustomFilter("u", false, std::nullopt, std::nullopt), 0) << "smallest id 1, invalid 0";
}

// A reply that reports success but holds no filter record counts as a failure on both install
// routes. The invalid id is one below the smallest id in the constants, here 1000 - 1 = 999, so
// callers cannot take a fixed 0 for it.
TEST_F(Changes, InstallAnswerWithoutARecordIsAFailure) {
    tessiva::testing::ScopedLogCapture logs;
    framework->respond(M::installCustomFilterList, pb::InstallCustomFilterListResponse());
    framework->respond(M::installCustomFilterFromString, pb::InstallCustomFilterFromStringResponse());
    fake::setConstants(FlmConstants{10, 20, -3, 1000});
    EXPECT_EQ(flm().installCustomFilter("u", false, std::nullopt, std::nullopt), 999);
    EXPECT_EQ(flm().installCustomFilterFromString("u", {}, true, false, "||a^", std::nullopt, std::nullopt), 999);
    EXPECT_TRUE(logs.contains("The framework answered without the installed filter"));
}

struct DownloadTimeCase {
    std::string name;
    std::chrono::milliseconds sinceEpoch;
    int64_t sent;
};

// ServiceTest is already a gtest fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DownloadTime : public ServiceTest, public ::testing::WithParamInterface<DownloadTimeCase> {};

// 1900 ms is sent as 1. The time before the epoch tells truncation from rounding down: -1900 ms
// gives -1, where rounding down would give -2.
TEST_P(DownloadTime, IsSentAsWholeSecondsTruncatedTowardZero) {
    pb::InstallCustomFilterFromStringResponse r;
    r.mutable_filter_list()->set_id(8);
    framework->respond(M::installCustomFilterFromString, r);
    // Cast to the clock's own tick, because a duration conversion that could lose precision is not
    // implicit.
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(GetParam().sinceEpoch));
    EXPECT_EQ(flm().installCustomFilterFromString("https://x.example/l.txt", when, true, false, "||a^", "T",
                                                  std::nullopt),
              8);
    const auto request =
        ScriptedFramework::lastRequest<pb::InstallCustomFilterFromStringRequest>(M::installCustomFilterFromString);
    EXPECT_EQ(request.last_download_time(), GetParam().sent);
    EXPECT_EQ(request.custom_title(), "T");
    EXPECT_FALSE(request.has_custom_description());
}

INSTANTIATE_TEST_SUITE_P(All, DownloadTime,
                         ::testing::Values(DownloadTimeCase{"After", std::chrono::milliseconds(1900), 1},
                                           DownloadTimeCase{"Before", std::chrono::milliseconds(-1900), -1},
                                           DownloadTimeCase{"OneDay", std::chrono::milliseconds(86400000), 86400}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessiva::flm
