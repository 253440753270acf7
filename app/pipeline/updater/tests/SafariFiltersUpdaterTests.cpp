// The Safari update's scheduling and stages on a manual clock, over fakes of the
// services it drives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/pipeline/updater/SafariFiltersUpdaterImpl.h"
#include "app/pipeline/updater/tests/FakeFilterListManager.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using tessiva::testing::eventually;
using Blockers = std::vector<SafariBlockerType>;

class Journal {
public:
    void add(std::string event) {
        std::lock_guard guard(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    size_t count(const std::string& event) const {
        auto all = events();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class FakeStorage final : public SafariFiltersStorage {
public:
    explicit FakeStorage(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
    std::vector<std::filesystem::path> storedRulesFiles() override { return {}; }
    bool allRulesFilesExist() override { return false; }
    bool saveRules(std::string_view, SafariBlockerType) override { return true; }
    void resetStorage() override { journal->add("reset"); }
    std::shared_ptr<Journal> journal;
};

// Answers each conversion with the scripted results at once, or holds its stream
// open for the test to feed.
class FakeConverter final : public SafariConverter {
public:
    struct Call {
        std::vector<flm::ActiveFilterInfo> filters;
        bool advanced = false;
        std::shared_ptr<RunProgress> progress;
        runtime::AsyncStream<SafariConversionResult> stream;
    };

    explicit FakeConverter(std::shared_ptr<Journal> j) : journal(std::move(j)) {}

    runtime::AsyncStream<SafariConversionResult> convertRulesAndSave(std::vector<flm::ActiveFilterInfo> filters,
                                                                     bool advanced,
                                                                     std::shared_ptr<RunProgress> progress) override {
        Call call{std::move(filters), advanced, std::move(progress), {}};
        std::lock_guard guard(mutex);
        if (!hold) {
            for (const auto& result : script) call.stream.send(result);
            call.stream.finish();
        }
        calls.push_back(call);
        journal->add("convert");
        return call.stream;
    }
    Call call(size_t index) {
        std::lock_guard guard(mutex);
        return calls.at(index);
    }
    size_t callCount() {
        std::lock_guard guard(mutex);
        return calls.size();
    }

    std::shared_ptr<Journal> journal;
    std::mutex mutex;
    std::atomic<bool> hold{false};
    std::vector<SafariConversionResult> script{{SafariBlockerType::general, ConversionInfo{}},
                                               {SafariBlockerType::advanced, ConversionInfo{}}};
    std::vector<Call> calls;
};

class FakeExtensionManager final : public SafariExtensionManager {
public:
    explicit FakeExtensionManager(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
    runtime::Task<bool> reloadContentBlockers(std::vector<SafariBlockerType> types) override {
        auto failed = co_await reloadReportingFailures(std::move(types));
        co_return failed.empty();
    }
    // Fails the scripted blockers, each answer once.
    runtime::Task<std::vector<ReloadFailure>> reloadReportingFailures(std::vector<SafariBlockerType> types) override {
        std::vector<ReloadFailure> failed;
        {
            std::lock_guard guard(mutex);
            reloads.push_back(types);
            if (!failures.empty()) failed = failures.front();
            if (!failures.empty()) failures.erase(failures.begin());
        }
        journal->add("reload");
        co_return failed;
    }
    std::vector<Blockers> reloaded() {
        std::lock_guard guard(mutex);
        return reloads;
    }
    std::shared_ptr<Journal> journal;
    std::mutex mutex;
    std::vector<Blockers> reloads;
    std::vector<std::vector<ReloadFailure>> failures;  // one entry per reload, in order
};

class FakeSettings final : public SafariUpdateSettings {
public:
    bool languageSpecific() const override { return language.load(); }
    bool advancedRules() const override { return advanced.load(); }
    std::atomic<bool> language{true};
    std::atomic<bool> advanced{true};
};

class SafariFiltersUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        flm->setActiveRules({{2, 1, {"||ads.example^"}, true}, {13, 7, {"||werbung.example^"}, true}});
    }

    // A run holds the updater while it goes on: let the last one end with its test.
    void TearDown() override { EXPECT_TRUE(eventually([&] { return updater.use_count() == 1; })); }

    // The debouncer's wait is registered from a worker thread: wait for it before
    // moving the clock.
    void expectWaitEndingIn(runtime::Clock::Duration delay) {
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1 && clock->nextDue() == clock->now() + delay; }));
    }
    void requestAndWaitForTimer() {
        updater->requestUpdate();
        expectWaitEndingIn(1s);
    }
    // Starts the updater and a first run whose conversion stays open until the test ends it.
    FakeConverter::Call startARunWithItsConversionHeld() {
        converter->hold = true;
        updater->start();
        requestAndWaitForTimer();
        clock->advance(1s);
        EXPECT_TRUE(eventually([&] { return converter->callCount() == 1; }));
        return converter->call(0);
    }

    tessiva::testing::ScopedLogCapture logs{LogLevel::debug};
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // Shared with the fakes: a run may still finish after the test body.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<testing::FakeFilterListManager> flm = std::make_shared<testing::FakeFilterListManager>();
    std::shared_ptr<FakeConverter> converter = std::make_shared<FakeConverter>(journal);
    std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>(journal);
    std::shared_ptr<FakeExtensionManager> reloader = std::make_shared<FakeExtensionManager>(journal);
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<SafariFiltersUpdaterImpl> updater =
        std::make_shared<SafariFiltersUpdaterImpl>(flm, converter, storage, reloader, settings, clock);
};

TEST_F(SafariFiltersUpdaterTest, ThreeQuickRequestsGiveOneRunASecondAfterTheLast) {
    updater->start();
    requestAndWaitForTimer();
    clock->advance(300ms);
    requestAndWaitForTimer();
    clock->advance(300ms);
    requestAndWaitForTimer();
    clock->advance(999ms);
    EXPECT_EQ(flm->reads(), 0);
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 1)"); }));
    EXPECT_EQ(flm->reads(), 1);
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"reset", "convert", "reload"}));
    EXPECT_EQ(reloader->reloaded(), (std::vector<Blockers>{{SafariBlockerType::general, SafariBlockerType::advanced}}));
    EXPECT_EQ(converter->call(0).progress->completedUnitCount(), 4);
    EXPECT_EQ(clock->pendingCount(), 0u);

    // The next run takes the next identifier.
    requestAndWaitForTimer();
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 2)"); }));
    EXPECT_EQ(updater->updateCounter(), 2);
}

TEST_F(SafariFiltersUpdaterTest, RequestsBeforeStartGiveExactlyOneRunAfterIt) {
    for (int i = 0; i < 3; ++i) updater->requestUpdate();
    clock->advance(5s);
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_EQ(flm->reads(), 0);

    updater->start();
    expectWaitEndingIn(1s);
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return reloader->reloaded().size() == 1; }));
    clock->advance(5s);
    EXPECT_EQ(flm->reads(), 1);
    EXPECT_EQ(updater->updateCounter(), 1);
    EXPECT_TRUE(logs.contains("[SafariFiltersUpdaterImpl] Started"));
}

TEST_F(SafariFiltersUpdaterTest, StoppingLetsAScheduledRunGoOnButHoldsNewRequests) {
    updater->start();
    requestAndWaitForTimer();
    updater->stop();
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return reloader->reloaded().size() == 1; }));
    updater->requestUpdate();
    clock->advance(5s);
    EXPECT_EQ(flm->reads(), 1);
}

// Between the begin and the end of a filter database transaction no run reads the
// database: the scheduled run is cancelled before it reads, a run under way is cancelled,
// requests wait, and one run follows the end.
TEST_F(SafariFiltersUpdaterTest, ATransactionHoldsEveryRunUntilItEnds) {
    auto underWay = startARunWithItsConversionHeld();
    updater->holdForTransaction();
    EXPECT_TRUE(underWay.progress->isCancelled());
    underWay.stream.finish();
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update was cancelled (ID: 1)"); }));
    updater->releaseAfterTransaction();
    expectWaitEndingIn(1s);

    // Held again while that run waits: it never starts, and requests made meanwhile wait.
    updater->holdForTransaction();
    clock->advance(1s);
    updater->requestUpdate();
    updater->holdForTransaction();  // nested: only the last release lets runs go
    updater->requestUpdate();
    updater->releaseAfterTransaction();
    EXPECT_EQ(clock->pendingCount(), 0u);
    converter->hold = false;
    updater->releaseAfterTransaction();
    expectWaitEndingIn(1s);
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 2)"); }));
    EXPECT_EQ(flm->reads(), 2);
    EXPECT_EQ(updater->updateCounter(), 2);
    EXPECT_TRUE(logs.contains("the update under way is cancelled and waits for its end"));
    EXPECT_TRUE(logs.contains("the update that waited for it runs"));
}

TEST_F(SafariFiltersUpdaterTest, ARequestDuringTheRunCancelsItWithoutAReload) {
    auto first = startARunWithItsConversionHeld();
    first.stream.send({SafariBlockerType::general, ConversionInfo{}});

    updater->requestUpdate();
    EXPECT_TRUE(first.progress->isCancelled());
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update was cancelled (ID: 1)"); }));
    EXPECT_TRUE(reloader->reloaded().empty());

    // The cancelled conversion ends; the next run starts a second after the request.
    first.stream.send({SafariBlockerType::advanced, BlockerConversionError{BlockerConversionError::Kind::cancelled, {}}});
    first.stream.finish();
    expectWaitEndingIn(1s);
    converter->hold = false;
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 2)"); }));
    EXPECT_EQ(reloader->reloaded().size(), 1u);
    EXPECT_FALSE(converter->call(1).progress->isCancelled());
}

TEST_F(SafariFiltersUpdaterTest, WhatWaitsForRunsIsHeldFromTheFirstRequestUntilTheLastRunEnds) {
    std::atomic<int> held{0};
    updater->holdWhileRunning([&, journal = journal]() -> std::shared_ptr<void> {
        ++held;
        return std::shared_ptr<void>(nullptr, [&held, journal](void*) {
            if (--held == 0) journal->add("let go");
        });
    });
    converter->hold = true;
    updater->start();
    requestAndWaitForTimer();
    EXPECT_EQ(held.load(), 1);
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return converter->callCount() == 1; }));
    auto first = converter->call(0);

    // The cancelled run and the one that replaces it hold in turn without a gap.
    updater->requestUpdate();
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update was cancelled (ID: 1)"); }));
    first.stream.send({SafariBlockerType::advanced, BlockerConversionError{BlockerConversionError::Kind::cancelled, {}}});
    first.stream.finish();
    expectWaitEndingIn(1s);
    EXPECT_TRUE(eventually([&] { return held.load() == 1; }));  // the cancelled run has let go
    EXPECT_EQ(journal->count("let go"), 0u);
    converter->hold = false;
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return journal->count("let go") == 1; }));
    EXPECT_EQ(journal->events().back(), "let go");
    EXPECT_EQ(journal->count("reload"), 1u);
    EXPECT_TRUE(logs.contains("Safari filters update ended (ID: 2)"));
}

TEST_F(SafariFiltersUpdaterTest, TheNextRunRemovesFilesOnlyOnceTheCancelledConversionHasEnded) {
    auto first = startARunWithItsConversionHeld();

    updater->requestUpdate();
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update was cancelled (ID: 1)"); }));
    expectWaitEndingIn(1s);
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return flm->reads() == 2; }));
    // The second run is past its first stage; give a wrong order the chance to show.
    std::this_thread::sleep_for(20ms);
    journal->add("first conversion ended");
    first.stream.send({SafariBlockerType::advanced, BlockerConversionError{BlockerConversionError::Kind::cancelled, {}}});
    first.stream.finish();

    ASSERT_TRUE(eventually([&] { return converter->callCount() == 2; }));
    auto second = converter->call(1);
    second.stream.send({SafariBlockerType::advanced, ConversionInfo{}});
    second.stream.finish();
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 2)"); }));
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"reset", "convert", "first conversion ended", "reset",
                                                          "convert", "reload"}));
}

// At the program's end the run under way is cancelled, and the end waits until its
// conversion has let go, so that no update work is left running while the process ends.
TEST_F(SafariFiltersUpdaterTest, TheEndOfTheProgramCancelsTheRunAndWaitsForItsConversion) {
    auto underWay = startARunWithItsConversionHeld();

    std::thread end([&] {
        updater->stopAndWait();
        journal->add("ended");
    });
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update was cancelled (ID: 1)"); }));
    EXPECT_TRUE(underWay.progress->isCancelled());
    // The run is over but its conversion is not; give an early end the chance to show.
    std::this_thread::sleep_for(20ms);
    journal->add("conversion ended");
    underWay.stream.finish();
    end.join();
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"reset", "convert", "conversion ended", "ended"}));
    EXPECT_TRUE(reloader->reloaded().empty());

    // Stopped: a later request schedules nothing.
    updater->requestUpdate();
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(SafariFiltersUpdaterTest, TheReloadListHoldsEveryReportedBlockerInArrivalOrder) {
    converter->script = {{SafariBlockerType::privacy, ConversionInfo{}},
                         {SafariBlockerType::general, BlockerConversionError{BlockerConversionError::Kind::cantSave, {}}},
                         {SafariBlockerType::advanced, ConversionInfo{}}};
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return reloader->reloaded().size() == 1; }));
    EXPECT_EQ(reloader->reloaded()[0],
              (Blockers{SafariBlockerType::privacy, SafariBlockerType::general, SafariBlockerType::advanced}));
}

TEST_F(SafariFiltersUpdaterTest, ABlockerThatKeptItsPreviousRulesFailsTheRun) {
    converter->script = {
        {SafariBlockerType::privacy, ConversionInfo{}},
        {SafariBlockerType::general,
         BlockerConversionError{BlockerConversionError::Kind::cantSave, "the previous rule file is kept"}},
        {SafariBlockerType::advanced,
         BlockerConversionError{BlockerConversionError::Kind::cantBuildAdvancedRules, "not built"}}};
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update failed (ID: 1): general: cantSave(the previous rule file is kept); "
                 "advanced: cantBuildAdvancedRules(not built)");
    EXPECT_FALSE(logs.contains("Safari filters update ended (ID: 1)"));
    // Every reported blocker was still reloaded, so its state is told.
    EXPECT_EQ(reloader->reloaded().size(), 1u);
}

TEST_F(SafariFiltersUpdaterTest, AFailedReloadFailsTheRunNamingTheBlockerAndIsTriedAgainLater) {
    reloader->failures = {{{SafariBlockerType::general, "Unspecified error during compile."}}, {}};
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update failed (ID: 1): general blocker not reloaded, it keeps its previous rules: "
                 "Unspecified error during compile.");
    EXPECT_FALSE(logs.contains("Safari filters update ended (ID: 1)"));
    logs.waitFor("Safari filters update (ID: 1) will be tried again in 60 s (retry 1 of 5)");

    // The retry is an ordinary run: a second after its time comes.
    expectWaitEndingIn(60s);
    clock->advance(60s);
    expectWaitEndingIn(1s);
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 2)");
    EXPECT_EQ(reloader->reloaded().size(), 2u);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(SafariFiltersUpdaterTest, RetriesBackOffAndEnd) {
    reloader->failures.assign(6, {{SafariBlockerType::privacy, "refused"}});
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    for (int retry = 1; retry <= SafariFiltersUpdaterImpl::kMaxRetries; ++retry) {
        const auto delay = std::chrono::seconds(60 << (retry - 1));
        logs.waitFor(fmt::format("will be tried again in {} s (retry {} of 5)", delay.count(), retry));
        expectWaitEndingIn(delay);
        clock->advance(delay);
        expectWaitEndingIn(1s);
        clock->advance(1s);
        logs.waitFor(fmt::format("Safari filters update failed (ID: {})", retry + 1));
    }
    logs.waitFor("failed 6 times in a row; the blockers stay stale until the next change of the filters or the next "
                 "start");
    EXPECT_EQ(clock->pendingCount(), 0u);

    // A new change gets its own retries.
    reloader->failures = {{{SafariBlockerType::privacy, "refused"}}};
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update (ID: 7) will be tried again in 60 s (retry 1 of 5)");
}

// The record of owed updates, over a real file, across "restarts" of the updater.
class OwedUpdateTest : public SafariFiltersUpdaterTest {
protected:
    std::shared_ptr<SafariFiltersUpdaterImpl> restart() {
        return std::make_shared<SafariFiltersUpdaterImpl>(flm, converter, storage, reloader, settings, clock,
                                                          std::make_shared<UpdateLedger>(record));
    }
    void TearDown() override {
        SafariFiltersUpdaterTest::TearDown();
        EXPECT_TRUE(eventually([&] { return second.use_count() <= 1; }));
    }

    tessiva::testing::TempDir dir{"owed-update"};
    std::filesystem::path record = dir / "ContentBlockers" / "update-record";
    std::shared_ptr<SafariFiltersUpdaterImpl> second;
};

TEST_F(OwedUpdateTest, AChangeNotYetAppliedWhenTheProgramStopsIsUpdatedAtTheNextStart) {
    // A first run makes the record whole.
    updater = restart();
    updater->start();
    logs.waitFor("The blockers owe an update: there is no record of a whole update");
    expectWaitEndingIn(1s);
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 1)");
    EXPECT_EQ(tessiva::testing::readFile(record), "requested 0\napplied 0\n");

    // A change, and the program ends within the second before its update.
    updater->requestUpdate();
    EXPECT_EQ(tessiva::testing::readFile(record), "requested 1\napplied 0\n");
    updater = restart();
    // The ended updater's wait goes with it; the next wait seen must be the new one's.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 0; }));
    updater->start();
    logs.waitFor("The blockers owe an update: 1 change(s) to the filters reached the filter database but no whole "
                 "update has applied them yet (recorded 1, applied 0); updating them");
    expectWaitEndingIn(1s);
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 1)", 2);
    EXPECT_EQ(tessiva::testing::readFile(record), "requested 1\napplied 1\n");
}

TEST_F(OwedUpdateTest, OnlyAWholeUpdateClearsWhatIsOwed) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"requested 3\napplied 3\n", false},
        {"requested 4\napplied 3\n", true},
        {"requested 4\napplied 3", true},  // cut short
        {"requested x\napplied 3\n", true},
        {"requested 3\napplied 4\n", true},
        {"", true},
    };
    for (const auto& [text, owed] : cases) {
        std::filesystem::create_directories(record.parent_path());
        tessiva::testing::writeFile(record, text);
        EXPECT_EQ(UpdateLedger(record).owedReason().has_value(), owed) << text;
    }

    // The copy a writer killed before its rename left goes at the next start; the
    // record and other files beside it stay.
    const auto folder = record.parent_path();
    const auto leftover = folder / ("." + record.filename().string() + ".tmp-Ab12Cd");
    const auto neighbour = folder / ".states.json.tmp-Ab12Cd";
    tessiva::testing::writeFile(leftover, "requested 9\nappl");
    tessiva::testing::writeFile(neighbour, "{}");
    UpdateLedger started(record);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(neighbour));
    EXPECT_TRUE(std::filesystem::exists(record));

    // A start that owes an update runs it; a failed run leaves it owed, a whole one clears it.
    tessiva::testing::writeFile(record, "requested 4\napplied 3\n");
    reloader->failures = {{{SafariBlockerType::custom, "refused"}}};
    updater = restart();
    updater->start();
    logs.waitFor("The blockers owe an update: 1 change(s) to the filters reached the filter database but no whole "
                 "update has applied them yet (recorded 4, applied 3); updating them");
    expectWaitEndingIn(1s);
    clock->advance(1s);
    logs.waitFor("Safari filters update failed (ID: 1)");
    updater->stop();
    EXPECT_TRUE(UpdateLedger(record).owedReason().has_value());

    second = restart();
    second->start();
    expectWaitEndingIn(1s);
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 1)");
    EXPECT_FALSE(UpdateLedger(record).owedReason().has_value());
    EXPECT_EQ(tessiva::testing::readFile(record), "requested 4\napplied 4\n");
}

TEST_F(SafariFiltersUpdaterTest, NoRulesFromADatabaseWithoutFilterListsNeverEmptiesTheBlockers) {
    flm->setActiveRules({});
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update failed (ID: 1): the filter database holds no filter list, so no rules came "
                 "back; the blockers keep their rules");
    EXPECT_TRUE(journal->events().empty());  // no rule file removed, nothing converted or reloaded

    // With filter lists there, no rules is the user's choice: the blockers are emptied.
    flm::FilterInfo list;
    list.filterId = 2;
    flm->allFilters = {list};
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 2)");
    EXPECT_EQ(journal->events(), (std::vector<std::string>{"reset", "convert", "reload"}));
}

// Runs `action` once, on the logging thread, when a line holding `fragment` is logged.
class OnLogLine final : public LogHandlerProtocol {
public:
    OnLogLine(std::string fragment, std::function<void()> action)
        : fragment_(std::move(fragment)), action_(std::move(action)) {}
    void log(LogLevel, LogDate, std::string_view text) override {
        if (text.find(fragment_) == std::string_view::npos || done_.exchange(true)) return;
        action_();
    }

private:
    std::string fragment_;
    std::function<void()> action_;
    std::atomic<bool> done_{false};
};

// A request that comes just as a run fails has a run of its own: the failed run must not
// also leave a retry behind.
TEST_F(SafariFiltersUpdaterTest, ARequestAsARunFailsLeavesNoRetryBehind) {
    flm->setActiveRules({});
    std::weak_ptr<SafariFiltersUpdaterImpl> weak = updater;
    auto handlers = *Logger::shared().handlers();
    handlers.push_back(std::make_shared<OnLogLine>("Safari filters update failed (ID: 1)", [weak] {
        if (auto u = weak.lock()) u->requestUpdate();
    }));
    Logger::shared().setHandlers(handlers);
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    logs.waitFor("Safari filters update failed (ID: 1)");
    // The new request's wait comes first; a retry's would end a minute later.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() > 0 && clock->nextDue() == clock->now() + 1s; }));
    flm::FilterInfo list;
    list.filterId = 2;
    flm->allFilters = {list};
    clock->advance(1s);
    logs.waitFor("Safari filters update ended (ID: 2)");
    EXPECT_FALSE(logs.contains("will be tried again"));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

class LanguageSpecificSetting : public SafariFiltersUpdaterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LanguageSpecificSetting, DecidesWhetherGroupSevenIsConverted) {
    settings->language = GetParam();
    settings->advanced = false;
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return converter->callCount() == 1; }));
    std::vector<int64_t> ids;
    for (const auto& filter : converter->call(0).filters) ids.push_back(filter.filterId);
    EXPECT_EQ(ids, GetParam() ? (std::vector<int64_t>{2, 13}) : (std::vector<int64_t>{2}));
    EXPECT_FALSE(converter->call(0).advanced);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, LanguageSpecificSetting, ::testing::Bool());

TEST_F(SafariFiltersUpdaterTest, RunLinesCarryTheIdentifierAndTheElapsedTime) {
    updater->start();
    requestAndWaitForTimer();
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.contains("Safari filters update ended (ID: 1)"); }));
    for (const char* stage : {"getActiveRulesInfo end", "resetStorage end", "convertRulesAndSave end",
                              "reloadContentBlockers end"}) {
        const auto texts = logs.texts();
        const auto line = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find(std::string("[Safari] ") + stage + " (ID: 1), elapsed: ") != std::string::npos;
        });
        EXPECT_NE(line, texts.end()) << stage;
    }
}

}  // namespace
}  // namespace tessiva::app
