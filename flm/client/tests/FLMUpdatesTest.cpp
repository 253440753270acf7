// Scheduled updates, decided tick by tick on the manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flm/client/tests/ServiceFixture.h"

namespace tessiva::flm {
namespace {

using namespace testing;
using M = MethodId;

class Updates : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        framework->respond(M::getStoredFiltersMetadata, storedList({stored(1), stored(2), stored(3)}));
        pb::UpdateFiltersResponse response;
        // Creates an empty result that is nevertheless present, which counts as success. A
        // response without a result is reported as a failure.
        response.mutable_result();
        framework->respond(M::updateFilters, response);
        flm().getAllFilters();  // the framework exists; the calls below are the schedule's own
        // Forgets the calls made while the framework was created, so tests count only their own.
        // The constants and answers are set up again afterwards.
        fake::reset();
        fake::setConstants(FlmConstants{10, 20, -3, 1});
        framework = std::make_unique<ScriptedFramework>();
        framework->respond(M::getStoredFiltersMetadata, storedList({stored(1), stored(2), stored(3)}));
        framework->respond(M::updateFilters, response);
    }

    // One letter per pass since the last look: F full with pull, f full, d differential.
    std::string passes() {
        // Rebuilds the letters from the complete call log each time and returns only those not
        // returned before. If the log gives "Fd" and one letter was already consumed, the result
        // is "d".
        std::string out;
        bool pulled = false;
        for (const auto& call : fake::calls()) {
            // The flag holds from a pull to the next update call, which clears it. A pull thus
            // marks one full pass at most, and one before a differential pass does not show in the
            // letters.
            if (call.method == static_cast<int32_t>(M::pullMetadata)) pulled = true;
            if (call.method != static_cast<int32_t>(M::updateFilters)) continue;
            const auto request = decode<pb::UpdateFiltersRequest>(call.request).value();
            out += request.ignore_filters_expiration() ? (pulled ? 'F' : 'f') : 'd';
            pulled = false;
        }
        // The min keeps substr within range: a start position past the end of the string would
        // throw.
        seen_ += out.substr(std::min(out.size(), consumed_));
        consumed_ = out.size();
        std::string fresh = seen_;
        seen_.clear();
        return fresh;
    }

    std::string seen_;
    // Counts letters already returned, not calls, since one pass can record several calls.
    size_t consumed_ = 0;
};

TEST_F(Updates, FirstTickAfterOneSecondIsAFullUpdateWithPull) {
    flm().startPeriodicalUpdates(3600, 86400);
    advanceAndDrain(0.9);
    EXPECT_EQ(passes(), "");
    advanceAndDrain(0.1);
    EXPECT_EQ(passes(), "F");
    const auto request = ScriptedFramework::lastRequest<pb::UpdateFiltersRequest>(M::updateFilters);
    EXPECT_EQ(request.loose_timeout(), 30) << "ten per stored filter";
    EXPECT_FALSE(request.ignore_filters_status());
    EXPECT_EQ(delegate->willUpdate, 1);
    ASSERT_EQ(delegate->pulls.size(), 1u);
    // An entry is true when the pull failed, so false here stands for a pull that succeeded.
    EXPECT_FALSE(delegate->pulls[0]);
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    EXPECT_TRUE(delegate->outcomes[0].succeeded());
}

TEST_F(Updates, ComparisonsAreStrictAndTicksRecordTheirStart) {
    flm().startPeriodicalUpdates(3600, 86400);
    advanceAndDrain(1);
    EXPECT_EQ(passes(), "F");
    advanceAndDrain(3600);  // exactly one diff period since the last start: not more
    EXPECT_EQ(passes(), "");
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "d");
    // Elapsed time is measured from the start of the last pass, so a 3600 s period is exceeded
    // only at every second hourly tick: 11 of these 22. The last of them comes exactly 86400 s
    // after the full update and is still differential; the next, at 90000 s, is the first past the
    // day.
    for (int i = 0; i < 22; ++i) advanceAndDrain(3600);
    EXPECT_EQ(passes(), std::string(11, 'd')) << "every other tick, never a full one within a day";
    advanceAndDrain(3600);  // 86401 s after the first tick began
    // Small f, because the pull on the first tick succeeded and another is not yet due.
    EXPECT_EQ(passes(), "f");
}

TEST_F(Updates, InfiniteDiffPeriodOnlyRunsFullUpdatesOrSkips) {
    tessiva::testing::ScopedLogCapture logs;
    // Without a differential period, a tick between full updates has nothing to run. With 7200 s,
    // the ticks 3600 and 7200 s after the first are skipped and the one at 10800 s runs.
    flm().startPeriodicalUpdates(std::nullopt, 7200);
    advanceAndDrain(1);
    EXPECT_EQ(passes(), "F");
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "");
    EXPECT_TRUE(logs.contains("Skipping update - no conditions met"));
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "") << "exactly the full period since the last full start: not more";
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "f");
}

TEST_F(Updates, FailedPullIsRetriedOnEveryTickUntilOneSucceeds) {
    framework->fail(M::pullMetadata, "offline");
    // Periods this long keep both update conditions from being met again, so any later pass is
    // caused by the state of the pull alone.
    flm().startPeriodicalUpdates(1e9, 1e9);
    advanceAndDrain(1);
    EXPECT_EQ(passes(), "F") << "the update runs although the pull failed";
    ASSERT_EQ(delegate->pulls.size(), 1u);
    EXPECT_TRUE(delegate->pulls[0]);
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "F");
    framework->respond(M::pullMetadata, pb::PullMetadataResponse());
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "F");
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "");
    // The next pull is due once more than seven days have passed since the good one.
    for (int hour = 1; hour < 168; ++hour) advanceAndDrain(3600);
    // The tick before the loop and the 167 in it make 168 hours since the good pull, exactly seven
    // days and so not yet more. The 169th hour triggers the pull.
    EXPECT_EQ(passes(), "");
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "F");
}

TEST_F(Updates, StartTwiceAndStopWhenStopped) {
    tessiva::testing::ScopedLogCapture logs;
    flm().stopPeriodicalUpdates();
    EXPECT_TRUE(logs.texts().empty());
    flm().startPeriodicalUpdates(3600, 86400);
    // The second start replaces the periods but keeps the running timer. The d below proves it:
    // 3600 s is more than the new 60 s, but would not have been more than the old 3600 s.
    flm().startPeriodicalUpdates(60, std::nullopt);
    EXPECT_TRUE(logs.contains("Periodical updates have already started"));
    advanceAndDrain(1);
    EXPECT_EQ(passes(), "F");
    advanceAndDrain(3600);
    EXPECT_EQ(passes(), "d") << "the new diff period applies at the next tick";
    flm().stopPeriodicalUpdates();
    EXPECT_TRUE(logs.contains("Periodical updates stopped"));
    advanceAndDrain(7200);
    EXPECT_EQ(passes(), "");
}

struct TimerOverrideCase {
    std::string name;
    double override;
    double expectedPeriod;
};

class TimerOverride : public Updates, public ::testing::WithParamInterface<TimerOverrideCase> {};

TEST_P(TimerOverride, SetsTheRhythmOrFallsBack) {
    delegate->timerOverride = GetParam().override;
    delegate->diffOverride = 0.5;  // every tick runs something
    flm().startPeriodicalUpdates(std::nullopt, 1e9);
    // The first tick comes after one second whatever the override says; the override governs only
    // the distance between later ticks.
    advanceAndDrain(1);
    EXPECT_EQ(passes(), "F");
    // Stops half a second short of the expected tick, then steps onto it. For 90.7 that means
    // silence at 89.5 s and a pass at 90 s, so the fraction is cut off and not rounded up.
    advanceAndDrain(GetParam().expectedPeriod - 0.5);
    EXPECT_EQ(passes(), "");
    advanceAndDrain(0.5);
    EXPECT_EQ(passes(), "d");
}

// Values that cannot serve as a timer period fall back to 3600 s. NaN needs its own case because
// every ordered comparison with it is false, so a plain "less than one" test would let it through.
INSTANTIATE_TEST_SUITE_P(
    All, TimerOverride,
    ::testing::Values(TimerOverrideCase{"OneMinute", 60, 60}, TimerOverrideCase{"FractionTruncated", 90.7, 90},
                      TimerOverrideCase{"Zero", 0, 3600}, TimerOverrideCase{"Negative", -5, 3600},
                      TimerOverrideCase{"BelowOneSecond", 0.4, 3600},
                      TimerOverrideCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 3600},
                      TimerOverrideCase{"Infinite", std::numeric_limits<double>::infinity(), 3600},
                      TimerOverrideCase{"BeyondSchedulable", 1e12, 3600}),
    [](const auto& info) { return info.param.name; });

TEST_F(Updates, RequestedPassesRunInOrderOnTheQueue) {
    // The first argument selects a full update and the second asks for a pull. This pass is
    // differential with a pull, which passes() shows as a plain d, so the pull is counted
    // separately below.
    flm().updateFilters(false, true);
    flm().updateFilters(true, false);
    flm().drainUpdateQueue();
    EXPECT_EQ(passes(), "df");
    EXPECT_EQ(ScriptedFramework::callsTo(M::pullMetadata).size(), 1u);
    EXPECT_EQ(delegate->willUpdate, 2);
}

TEST_F(Updates, CountFailureEndsThePassSilently) {
    // The loose timeout is computed from the number of stored filters. When that cannot be read,
    // the pass ends before the delegate hears of a start or an outcome.
    framework->fail(M::getStoredFiltersMetadata);
    flm().updateFilters(true, true);
    flm().drainUpdateQueue();
    EXPECT_EQ(passes(), "");
    EXPECT_EQ(delegate->willUpdate, 0);
    EXPECT_TRUE(delegate->outcomes.empty());
}

TEST_F(Updates, UpdateFailureAndNoResultReachTheDelegate) {
    tessiva::testing::ScopedLogCapture logs;
    framework->fail(M::updateFilters, "timed out");
    flm().updateFilters(false, false);
    // The pass runs on the queue, so it has to finish before the next answer is scripted, or it
    // might meet the wrong one.
    flm().drainUpdateQueue();
    framework->respond(M::updateFilters, pb::UpdateFiltersResponse());
    flm().updateFilters(false, false);
    flm().drainUpdateQueue();
    ASSERT_EQ(delegate->outcomes.size(), 2u);
    EXPECT_FALSE(delegate->outcomes[0].succeeded());
    EXPECT_EQ(delegate->outcomes[0].errorDescription(),
              "Failed to update /data/flm/bkflm_standard.db: timed out.");
    EXPECT_EQ(delegate->outcomes[1].errorDescription(), "Failed to update /data/flm/bkflm_standard.db: returned nil");
    EXPECT_TRUE(logs.contains("Update result: failure("));
}

TEST_F(Updates, UpdateErrorsAreConvertedAndLogged) {
    tessiva::testing::ScopedLogCapture logs;
    pb::UpdateFiltersResponse response;
    auto* error = response.mutable_result()->add_filters_errors();
    error->set_filter_id(3);
    error->set_message("404 on download");
    *response.mutable_result()->add_updated_list() = [] {
        pb::FullFilterList l;
        l.set_id(2);
        return l;
    }();
    framework->respond(M::updateFilters, response);
    flm().updateFilters(true, false);
    flm().drainUpdateQueue();
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    const auto& result = *delegate->outcomes[0].result;
    EXPECT_TRUE(result.hasUpdatedFilters());
    // The record sets only an id and a message. The message fills both text fields and the other
    // two strings stay empty; an error for one filter does not turn the whole outcome into a
    // failure.
    EXPECT_EQ(result.filtersErrors, (std::vector<UpdateFilterError>{{"404 on download", "404 on download", 3, "", ""}}));
    EXPECT_TRUE(logs.contains("Filter update errors: [404 on download]"));
}

TEST_F(Updates, ByIdsSendsTheCallersFlagsAndAnEmptyListToo) {
    pb::UpdateFiltersByIdsResponse response;
    response.mutable_result();
    framework->respond(M::updateFiltersByIds, response);
    flm().updateFiltersByIds({}, false, false);
    flm().updateFiltersByIds({4, 5}, true, true);
    flm().drainUpdateQueue();
    const auto calls = ScriptedFramework::callsTo(M::updateFiltersByIds);
    ASSERT_EQ(calls.size(), 2u);
    // Fields at their default values are not written, so no ids, a zero timeout and two false
    // flags encode to no bytes at all.
    EXPECT_EQ(calls[0].request, "") << "no ids, loose timeout 0";
    const auto second = decode<pb::UpdateFiltersByIdsRequest>(calls[1].request).value();
    EXPECT_EQ(second.ids_size(), 2);
    // Ten for each requested id, 2 * 10 = 20, and not for each of the three stored filters.
    EXPECT_EQ(second.loose_timeout(), 20);
    EXPECT_TRUE(second.ignore_filters_expiration());
    EXPECT_TRUE(second.ignore_filters_status());
    EXPECT_EQ(delegate->willUpdate, 0);
    EXPECT_EQ(delegate->outcomes.size(), 2u);
}

TEST_F(Updates, ByIdsOutsideThirtyTwoBitsIsRefused) {
    tessiva::testing::ScopedLogCapture logs;
    // The cast comes before the shift because 1 << 40 does not fit a 32-bit int. One id out of
    // range refuses the whole list, including the valid 1.
    flm().updateFiltersByIds({1, int64_t{1} << 40}, false, false);
    flm().drainUpdateQueue();
    EXPECT_TRUE(ScriptedFramework::callsTo(M::updateFiltersByIds).empty());
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    EXPECT_FALSE(delegate->outcomes[0].succeeded());
    EXPECT_TRUE(logs.contains("outside the framework's 32-bit range"));
}

}  // namespace
}  // namespace tessiva::flm
