/*
 * Exercises the per-page block counters against a manual clock and fake pages. A report passes
 * through record, usually followed by purgeStaleEntries, and the result is read back with stats or
 * activePageStats. The clock moves only when a test advances it, so whole TabStats values, time
 * included, can be compared for equality. Page 7 is the default; tests that need a second page
 * give it another id, because counts are kept by page id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "extension/stats/PerTabStatsTracker.h"
#include "extension/stats/testing/FakeBrowser.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::extension {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay outside it. Fixed notation matters for the time: the default
// six significant digits would print two epoch times a few seconds apart as the same number.
void PrintTo(const TabStats& stats, std::ostream* out) {
    *out << "{ads " << stats.adsBlocked << ", trackers " << stats.trackersBlocked << ", url \"" << stats.url
         << "\", at " << std::fixed << stats.lastTimeUpdated << "}";
}

namespace {

using B = app::SafariBlockerType;
using testing::FakeBrowserPage;
using testing::FakeBrowserPages;
using testing::FakeBrowserWindow;
using namespace std::chrono_literals;

class TrackerTest : public ::testing::Test {
protected:
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // Members are initialised in the order they are declared, so the clock has to come before the
    // tracker that receives it.
    std::shared_ptr<PerTabStatsTracker> tracker =
        PerTabStatsTracker::make(std::make_shared<FakeBrowserPages>(), clock);
    std::shared_ptr<FakeBrowserPage> page = std::make_shared<FakeBrowserPage>(7, "https://news.example/a");

    // Converts the wall time to seconds as a double, the form of lastTimeUpdated. The tests
    // compare the two exactly, which works because the clock stands still between a report and its
    // check.
    double now() const { return std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count(); }
    template <class T>
    T run(runtime::Task<T> task) {
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }
    // Without a page of its own the report goes to the fixture's page 7. The purge is awaited here
    // as well, so what has aged out is settled before the test looks.
    void record(std::vector<std::string> urls, B type, std::shared_ptr<FakeBrowserPage> on = nullptr) {
        if (!on) on = page;
        run(tracker->record(on->id, std::move(urls), type, on));
        run(tracker->purgeStaleEntries());
    }
    // A missing entry fails the test but still yields an empty TabStats, so the caller's own
    // comparisons run instead of reading an empty optional.
    TabStats stored(int64_t key = 7) {
        auto stats = run(tracker->stats(key));
        EXPECT_TRUE(stats.has_value());
        return stats.value_or(TabStats{});
    }
};

TEST_F(TrackerTest, AdsAreDeduplicatedOverBlockersAndTrackersAreNot) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<std::string>, B>> reports;
        int64_t ads;
        int64_t trackers;
    };
    // An ad address repeated by the same blocker counts again, repeated by another blocker it does
    // not; tracker reports count every time. In "mixed", x and y give two ads, x under privacy
    // gives one tracker, and y from custom adds nothing because general already reported it: 2 and
    // 1.
    const std::vector<Case> cases = {
        {"two blockers, one address", {{{"x"}, B::general}, {{"x"}, B::socialWidgetsAndAnnoyances}}, 1, 0},
        {"one blocker twice", {{{"x"}, B::general}, {{"x"}, B::general}}, 2, 0},
        {"three trackers", {{{"t1", "t2", "t2"}, B::privacy}}, 0, 3},
        {"mixed", {{{"x", "y"}, B::general}, {{"x"}, B::privacy}, {{"y"}, B::custom}}, 2, 1},
    };
    int64_t key = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page id for each case, from 101 on, keeps one case's counts and known addresses
        // out of the next.
        auto fresh = std::make_shared<FakeBrowserPage>(++key, "https://site.example/");
        for (const auto& [urls, type] : c.reports) record(urls, type, fresh);
        const TabStats stats = stored(key);
        EXPECT_EQ(stats.adsBlocked, c.ads);
        EXPECT_EQ(stats.trackersBlocked, c.trackers);
        EXPECT_EQ(stats.url, "https://site.example/");
        EXPECT_EQ(stats.lastTimeUpdated, now());
    }
}

TEST_F(TrackerTest, CountingStartsAgainOnNavigationAndOnAnotherAddress) {
    record({"x", "y"}, B::general);
    record({"t"}, B::privacy);

    // An announced navigation stores a zeroed entry under the new address at once, before any
    // block is reported there.
    run(tracker->resetPage(7, "https://news.example/b"));
    EXPECT_EQ(stored(), (TabStats{0, 0, "https://news.example/b", now()}));
    page->setUrl("https://news.example/b");
    record({"x"}, B::general);
    EXPECT_EQ(stored().adsBlocked, 1) << "the deduplication started again too";

    // The page shows another address without an announced navigation.
    page->setUrl("https://news.example/c");
    // The entry still belongs to /b while the page now answers /c. Had the count gone on, this
    // second x from the same blocker would make 2 ads; it is 1.
    record({"x"}, B::general);
    EXPECT_EQ(stored(), (TabStats{1, 0, "https://news.example/c", now()}));

    // A page without an address: a new count under an empty address.
    page->setUrl(std::nullopt);
    record({"t"}, B::privacy);
    EXPECT_EQ(stored(), (TabStats{0, 1, "", now()}));
}

TEST_F(TrackerTest, TheActivePageAnswersItsCountsOrZeroWhenItMovedOn) {
    auto window = std::make_shared<FakeBrowserWindow>(1);
    EXPECT_EQ(run(tracker->activePageStats(window)), (TabStats{0, 0, "", now()})) << "no tab or page";

    window->setActivePage(page);
    EXPECT_EQ(run(tracker->activePageStats(window)), (TabStats{0, 0, "https://news.example/a", now()}))
        << "a page without counts";

    record({"x"}, B::general);
    const TabStats counted{1, 0, "https://news.example/a", now()};
    // Moving the clock separates the two kinds of answer: stored counts keep their old time,
    // whereas a zero answer made up for the occasion carries the current one.
    clock->advance(5s);
    EXPECT_EQ(run(tracker->activePageStats(window)), counted);

    page->setUrl("https://news.example/moved");
    EXPECT_EQ(run(tracker->activePageStats(window)), (TabStats{0, 0, "https://news.example/moved", now()}));
    EXPECT_EQ(stored(), counted) << "asking changes nothing";

    page->setUrl(std::nullopt);
    EXPECT_EQ(run(tracker->activePageStats(window)), counted) << "no address: the stored counts stand";
}

TEST_F(TrackerTest, APageNotUpdatedForMoreThanADayIsForgottenAtTheNextReport) {
    auto other = std::make_shared<FakeBrowserPage>(8, "https://other.example/");
    record({"x"}, B::general);
    // 86400 s is exactly one day, the greatest age that is kept. The further second below makes
    // page 7 86401 s old, and the next report, though for page 8, removes it.
    clock->advance(86400s);
    record({"y"}, B::general, other);
    EXPECT_TRUE(run(tracker->stats(7)).has_value()) << "exactly a day old stays";
    clock->advance(1s);
    record({"z"}, B::general, other);
    EXPECT_FALSE(run(tracker->stats(7)).has_value());
    EXPECT_TRUE(run(tracker->stats(8)).has_value());
}

// However many pages a browser reports, the host keeps the most recent ones only.
TEST_F(TrackerTest, PagesBeyondTheLimitForgetTheOldest) {
    // Fifty pages too many, so ids 1 to 50 must go and 51 is the oldest one left. The second
    // between reports gives each page a distinct update time, which makes "oldest" definite.
    const int64_t total = PerTabStatsTracker::kMaxPages + 50;
    for (int64_t id = 1; id <= total; ++id) {
        auto each = std::make_shared<FakeBrowserPage>(id, "https://site" + std::to_string(id) + ".example/");
        run(tracker->record(id, {"https://ads.example/" + std::to_string(id)}, B::general, each));
        clock->advance(1s);
    }
    EXPECT_FALSE(run(tracker->stats(1)).has_value());
    EXPECT_FALSE(run(tracker->stats(50)).has_value());
    EXPECT_TRUE(run(tracker->stats(51)).has_value());
    EXPECT_EQ(stored(total).adsBlocked, 1);
}

// A closed tab's page leaves nothing behind; later reports of other pages go on.
TEST_F(TrackerTest, AClosedPageIsForgotten) {
    auto other = std::make_shared<FakeBrowserPage>(8, "https://other.example/");
    record({"x", "y"}, B::general);
    record({"z"}, B::general, other);
    run(tracker->forgetPage(7));
    EXPECT_FALSE(run(tracker->stats(7)).has_value());
    EXPECT_EQ(stored(8).adsBlocked, 1);
    // Had the old entry survived, its two ads plus this repeat by the same blocker would give 3.
    record({"x"}, B::general);
    EXPECT_EQ(stored(7).adsBlocked, 1) << "a page id seen again counts afresh";
}

}  // namespace
}  // namespace tessiva::extension
