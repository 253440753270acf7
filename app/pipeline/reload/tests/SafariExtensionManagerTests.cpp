/*
 * Checks retries, reporting, cancellation and overlapping runs of the reload manager, the mapping
 * of errors, and the default operations on a real ContentBlockerHost. In the scripted tests a
 * Harness supplies the operations: an attempt takes its answer from a queue, a wait sleeps on a
 * manual clock, and the delegate writes what it hears to a Journal. Tests that need a retry spawn
 * the reload, poll until the expected sleep is pending and only then advance the clock. They wait
 * for the task before reading results, because it uses the test's local objects.
 */
#include <gtest/gtest.h>

#include "testsupport/Eventually.h"

#include <atomic>
#include <deque>
#include <thread>

#include "app/pipeline/reload/SafariError.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "platform/contentblocker/tests/WorkerStandIns.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

using tessiva::testing::eventually;

// Written by tasks on the pool and read by the test thread, hence the mutex. `events` holds short
// texts for comparing order, `ends` the full outcomes.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<ReloadOutcome> ends;
    void add(std::string e) {
        std::lock_guard g(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard g(mutex);
        return events;
    }
};

class RecordingReloadDelegate final : public ReloadExtensionDelegate {
public:
    explicit RecordingReloadDelegate(Journal& j) : journal(j) {}
    Task<void> onStartReload(SafariBlockerType type) override {
        journal.add("start:" + std::string(rawValue(type)));
        co_return;
    }
    Task<void> onEndReload(ReloadOutcome outcome) override {
        // Builds one text per outcome: a cancelled run of general gives "end:general:cancelled",
        // while a plain "end:general" stands for success.
        std::string text = "end:" + std::string(rawValue(outcome.type));
        if (outcome.error) text += ":error";
        if (outcome.cancelled) text += ":cancelled";
        if (outcome.superseded) text += ":superseded";
        journal.add(text);
        // Taken only after journal.add has returned. That call locks the same mutex, which is not
        // recursive, so locking earlier would deadlock.
        std::lock_guard g(journal.mutex);
        journal.ends.push_back(outcome);
        co_return;
    }
    Journal& journal;
};

// The code picks the SafariError kind; the message is the same for every code.
DomainError sfError(long code) { return DomainError{kSFErrorDomain, code, {{"NSLocalizedDescription", "failed"}}}; }

// Reload attempts answer from a script; waits run on a manual clock.
struct Harness {
    runtime::ManualClock clock;
    Journal journal;
    // Declared after `journal`, which it refers to. The manager keeps only a weak pointer, so this
    // member is what keeps the delegate alive during a test.
    std::shared_ptr<RecordingReloadDelegate> delegate = std::make_shared<RecordingReloadDelegate>(journal);
    std::mutex scriptMutex;
    // Answers for each blocker, used from the front. A missing or used-up queue means success, so
    // a test scripts only the failures it wants.
    std::map<SafariBlockerType, std::deque<std::optional<DomainError>>> script;
    std::atomic<int> attempts{0};
    std::vector<std::string> errors;
    std::vector<double> waits;

    // The lambdas capture `this`, so the harness must outlive every task that uses these
    // operations.
    SafariExtensionManagerImpl::Operations operations() {
        SafariExtensionManagerImpl::Operations ops;
        ops.sleep = [this](double seconds) -> Task<void> {
            {
                // The lock covers only the recording and is released before the sleep task is
                // created.
                std::lock_guard g(scriptMutex);
                waits.push_back(seconds);
            }
            return runtime::sleep(clock, std::chrono::duration_cast<runtime::Clock::Duration>(
                                             std::chrono::duration<double>(seconds)));
        };
        ops.reloadBlocker = [this](SafariBlockerType type) -> Task<void> {
            // Counted before the answer is chosen, so failed attempts are included.
            ++attempts;
            std::optional<DomainError> answer;
            {
                std::lock_guard g(scriptMutex);
                // Adds an empty queue for a blocker without a script. This changes the map, and
                // blockers reload concurrently, so it must happen under the lock.
                auto& queue = script[type];
                if (!queue.empty()) {
                    answer = queue.front();
                    queue.pop_front();
                }
            }
            // Thrown outside the lock, in the same form the real operation uses for a host
            // refusal.
            if (answer) throw ContentBlockerCallError(*answer);
            co_return;
        };
        ops.logError = [this](const std::string& m) {
            std::lock_guard g(scriptMutex);
            errors.push_back(m);
        };
        return ops;
    }
};

// `types` is taken by value and so lives in the coroutine frame; `manager` is a reference and must
// outlive the task.
Task<bool> reload(SafariExtensionManagerImpl& manager, std::vector<SafariBlockerType> types) {
    co_return co_await manager.reloadContentBlockers(std::move(types));
}

// Hands the result back through `out`, which must stay alive until the task ends.
Task<void> reloadInto(SafariExtensionManagerImpl& manager, SafariBlockerType type, bool& out) {
    std::vector<SafariBlockerType> types{type};  // GCC 12 cannot co_await on a braced list
    out = co_await manager.reloadContentBlockers(std::move(types));
}

TEST(SafariExtensionManagerTest, EmptyListAndAdvancedOnly) {
    Harness h;
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    // With no blockers the result is true, and reloadAll returns before it reaches the delegate,
    // so the journal stays empty.
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), reload(manager, {})));
    EXPECT_TRUE(h.journal.snapshot().empty());
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), reload(manager, {SafariBlockerType::advanced})));
    EXPECT_EQ(h.journal.snapshot(), (std::vector<std::string>{"start:advanced", "end:advanced"}));
    // The advanced blocker is announced and closed without a single attempt.
    EXPECT_EQ(h.attempts.load(), 0);
}

TEST(SafariExtensionManagerTest, DuplicatesReloadOnce) {
    Harness h;
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(),
                                 reload(manager, {SafariBlockerType::general, SafariBlockerType::general})));
    // The two equal entries become one in reloadAll's set, so there is one child task and one
    // attempt.
    EXPECT_EQ(h.attempts.load(), 1);
}

TEST(SafariExtensionManagerTest, RetriesWithOneAndTwoSecondWaitsThenSucceeds) {
    Harness h;
    // Two failures, then an empty queue: the third and last permitted attempt succeeds.
    h.script[SafariBlockerType::privacy] = {sfError(1), sfError(1)};
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    // Starts as the opposite of the expected value, so the check below fails if the task never
    // writes it.
    bool result = false;
    auto handle = runtime::spawn(runtime::poolExecutor(),
                                 reloadInto(manager, SafariBlockerType::privacy, result));
    // A pending sleep shows that the first attempt has failed and its wait has begun. Time
    // advanced before that would not count towards the wait.
    ASSERT_TRUE(eventually([&] { return h.clock.pendingCount() == 1; }));
    h.clock.advance(1s);
    // Two attempts and one pending sleep together mean that the second wait, the one of 2 s, has
    // begun.
    ASSERT_TRUE(eventually([&] { return h.attempts.load() == 2 && h.clock.pendingCount() == 1; }));
    h.clock.advance(2s);
    handle.wait();
    EXPECT_TRUE(result);
    EXPECT_EQ(h.attempts.load(), 3);
    EXPECT_EQ(h.waits, (std::vector<double>{1.0, 2.0}));
    // Retries stay inside one activity: three attempts still give one start and one end.
    EXPECT_EQ(h.journal.snapshot(), (std::vector<std::string>{"start:privacy", "end:privacy"}));
}

TEST(SafariExtensionManagerTest, ThreeFailuresAreReportedWithTheLastError) {
    Harness h;
    // As many failures as there are attempts, so the queue is used up exactly.
    h.script[SafariBlockerType::privacy] = {sfError(1), sfError(1), sfError(1)};
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    bool result = true;
    auto handle = runtime::spawn(runtime::poolExecutor(),
                                 reloadInto(manager, SafariBlockerType::privacy, result));
    ASSERT_TRUE(eventually([&] { return h.clock.pendingCount() == 1; }));
    h.clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return h.attempts.load() == 2 && h.clock.pendingCount() == 1; }));
    // The last advance needed: the third failure is reported without a further wait.
    h.clock.advance(2s);
    handle.wait();
    EXPECT_FALSE(result);
    ASSERT_EQ(h.errors.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so it returns 0 when the prefix
    // fits. The elapsed time that follows varies and is not compared.
    EXPECT_EQ(h.errors[0].rfind("[Safari] reloadContentBlocker(privacy) exhausted after 3 attempts (error: "
                                "noExtensionFound), elapsed: ",
                                0),
              0u)
        << h.errors[0];
    EXPECT_EQ(h.journal.snapshot(), (std::vector<std::string>{"start:privacy", "end:privacy:error"}));
}

Task<void> reloadReporting(SafariExtensionManagerImpl& manager, std::vector<ReloadFailure>& out) {
    // Reaches the manager in this order, but reloadAll sorts it, so results come back in blocker
    // order.
    std::vector<SafariBlockerType> types{SafariBlockerType::socialWidgetsAndAnnoyances, SafariBlockerType::privacy,
                                         SafariBlockerType::advanced};
    out = co_await manager.reloadReportingFailures(std::move(types));
}

TEST(SafariExtensionManagerTest, TheCallerLearnsWhichBlockersFailedForGoodWithTheBrowsersMessage) {
    Harness h;
    const DomainError refused{kSFErrorDomain, 3, {{"NSLocalizedDescription", "Unspecified error during compile."}}};
    h.script[SafariBlockerType::privacy] = {refused, refused, refused};
    // One failure only: this blocker succeeds on its second attempt, while privacy fails all
    // three.
    h.script[SafariBlockerType::socialWidgetsAndAnnoyances] = {sfError(3)};
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    // Filled with an entry that cannot be a result, so an untouched vector would not pass for a
    // correct one.
    std::vector<ReloadFailure> failures{{SafariBlockerType::general, "not run"}};
    auto handle = runtime::spawn(runtime::poolExecutor(), reloadReporting(manager, failures));
    // Both blockers have failed once and wait at the same time, which also shows that they run
    // concurrently.
    ASSERT_TRUE(eventually([&] { return h.clock.pendingCount() == 2; }));
    h.clock.advance(1s);
    // Four attempts are two for each of the two blockers. Only privacy failed again, so a single
    // sleep is left; the advanced blocker adds no attempt.
    ASSERT_TRUE(eventually([&] { return h.attempts.load() == 4 && h.clock.pendingCount() == 1; }));
    h.clock.advance(2s);
    handle.wait();
    // The blocker that failed once and then reloaded is no failure.
    EXPECT_EQ(failures, (std::vector<ReloadFailure>{{SafariBlockerType::privacy, "Unspecified error during compile."}}));
}

TEST(SafariExtensionManagerTest, CancellingDuringAWaitAbortsAndClosesTheActivity) {
    Harness h;
    // A single failure is enough to bring the run into its first wait, where it is cancelled.
    h.script[SafariBlockerType::general] = {sfError(3)};
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    // Captures from debug level because the abort line is written with LogDebug.
    testing::ScopedLogCapture capture(LogLevel::debug);
    auto handle = runtime::spawn(runtime::poolExecutor(), reload(manager, {SafariBlockerType::general}),
                                 [](std::exception_ptr) {});
    ASSERT_TRUE(eventually([&] { return h.clock.pendingCount() == 1; }));
    handle.cancel();
    // The task still reads the harness after its last journal entry: it must end first.
    handle.wait();
    // No newer run exists, so the run closes as cancelled and not as superseded.
    EXPECT_EQ(h.journal.snapshot(), (std::vector<std::string>{"start:general", "end:general:cancelled"}));
    EXPECT_TRUE(capture.contains("[Safari] reloadContentBlocker(general) aborted (cancelled)"));
}

TEST(SafariExtensionManagerTest, OnlyTheNewestOfOverlappingRunsReportsAnOutcome) {
    Harness h;
    h.script[SafariBlockerType::general] = {sfError(2)};  // the first run fails once, then waits
    SafariExtensionManagerImpl manager(h.delegate, h.operations());
    bool first = true, second = false;
    auto a = runtime::spawn(runtime::poolExecutor(), reloadInto(manager, SafariBlockerType::general, first));
    // The first run has used the only scripted failure and is now waiting, so the second run finds
    // an empty queue and succeeds at its first attempt.
    ASSERT_TRUE(eventually([&] { return h.clock.pendingCount() == 1; }));
    auto b = runtime::spawn(runtime::poolExecutor(), reloadInto(manager, SafariBlockerType::general, second));
    // The second run must finish before the clock moves. The first run holds generation 2; the
    // second moves the counter to 3 and then 4, so the first sees the change when it wakes and
    // makes no further attempt.
    b.wait();
    h.clock.advance(1s);
    a.wait();
    EXPECT_TRUE(second);
    // The superseded caller gets false, although the blocker was reloaded by the other run.
    EXPECT_FALSE(first);
    // The superseded run closes its activity without an outcome; the newer run reports success.
    const auto events = h.journal.snapshot();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "end:general"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "end:general:superseded"), 1);
}

TEST(SafariExtensionManagerTest, WithoutADelegateReloadsStillRun) {
    Harness h;
    // An empty weak pointer locks to null, so both notifications are skipped while the two reloads
    // run as usual.
    SafariExtensionManagerImpl manager(std::weak_ptr<ReloadExtensionDelegate>(), h.operations());
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(),
                                 reload(manager, {SafariBlockerType::general, SafariBlockerType::custom})));
    EXPECT_EQ(h.attempts.load(), 2);
}

TEST(SafariErrorTest, ReadsTheErrorDomainAndCode) {
    EXPECT_EQ(SafariError::from(sfError(1)).description(), "noExtensionFound");
    EXPECT_EQ(SafariError::from(sfError(2)).description(), "noAttachmentFound");
    EXPECT_EQ(SafariError::from(sfError(3)).description(), "loadingInterrupted");
    // Code 1 is a known code, but only within kSFErrorDomain, so the same number from another
    // domain stays unknown.
    EXPECT_EQ(SafariError::from(DomainError{"Other", 1, {{"NSLocalizedDescription", "boom"}}}).description(),
              "unknown(Other 1: boom)");
}

TEST(SafariExtensionManagerTest, DefaultOperationsReportWebKitsRefusal) {
    testing::TempDir dir;
    // The range z-a runs backwards, which makes the expression invalid, so each attempt is refused
    // by the host itself and not by a script.
    dir.write("general.json", R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])");
    auto host = std::make_shared<platform::ContentBlockerHost>(
        std::map<std::string, platform::ContentBlockerHost::Blocker>{
            {std::string(bundleIdentifier(SafariBlockerType::general)), {dir / "general.json", true}}},
        dir / "store", dir / "states.json");
    auto clock = std::make_shared<runtime::ManualClock>();
    Journal journal;
    auto delegate = std::make_shared<RecordingReloadDelegate>(journal);
    std::vector<std::string> errors;
    auto ops = SafariExtensionManagerImpl::defaultOperations(host, clock);
    // Replaced before the manager is built from `ops`; the reload and the sleep stay the default
    // ones.
    ops.logError = [&](const std::string& m) { errors.push_back(m); };
    SafariExtensionManagerImpl manager(delegate, ops);
    auto handle = runtime::spawn(runtime::poolExecutor(), reload(manager, {SafariBlockerType::general}));
    // Three attempts have two waits between them. Advancing by 2 s covers either one, the 1 s wait
    // as well as the 2 s wait.
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
        clock->advance(2s);
    }
    handle.wait();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("(error: loadingInterrupted)"), std::string::npos) << errors[0];
    ASSERT_EQ(journal.ends.size(), 1u);
    // The host's own message reaches the delegate unchanged through the thrown error and the
    // outcome.
    EXPECT_EQ(journal.ends[0].error->localizedDescription(), "Invalid or unsupported regular expression.");
}

}  // namespace
}  // namespace tessiva::app

namespace tessiva::app {
namespace {

// Compiles WebKit is stuck on hold no thread the next update needs: with every blocker
// stuck several times over (a cancelled run's reloads, and later runs' waiting behind
// them), work for the blocking pool still runs at once; and once the rule files are
// replaced, the stuck compiles end without waiting for their time limit.
TEST(SafariExtensionManagerHostTest, StuckCompilesHoldNoThreadTheNextUpdateNeeds) {
    tessiva::testing::TempDir dir;
    platform::writeHangingWorker(dir);
    // The test never advances this clock, so the ten-minute limit given to the host below cannot
    // run out.
    const auto clock = std::make_shared<runtime::ManualClock>();
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    std::vector<SafariBlockerType> types;
    for (const auto type : allSafariBlockerTypes()) {
        // The manager never sends the advanced blocker to the host, so it gets no rule file here.
        if (type == SafariBlockerType::advanced) continue;
        types.push_back(type);
        const std::string identifier(bundleIdentifier(type));
        blockers.emplace(identifier, platform::ContentBlockerHost::Blocker{dir / identifier, true});
        dir.write(identifier, R"([{"trigger":{"url-filter":"hang-here"},"action":{"type":"block"}}])");
    }
    const auto host = std::make_shared<platform::ContentBlockerHost>(
        blockers, dir / "store", dir / "states.json",
        platform::ContentBlockerHost::Workers{dir / "worker", static_cast<unsigned>(types.size()),
                                              std::chrono::minutes(10), clock, {}});
    const auto operations = SafariExtensionManagerImpl::defaultOperations(host, clock);
    // More reloads than the blocking pool has threads (at least four, one per core).
    const size_t batches = std::max(4u, std::thread::hardware_concurrency()) / types.size() + 1;
    // Raised by completion callbacks that can run on different threads, hence atomic. They hold it
    // by reference, so they must all have run before the test returns.
    std::atomic<size_t> ended{0};
    // Rounding down and adding one always gives more reloads than threads: with 16 cores and 6
    // blockers, 16 / 6 + 1 = 3 batches, or 18 reloads.
    for (size_t batch = 0; batch < batches; ++batch)
        for (const auto type : types)
            runtime::spawn(runtime::poolExecutor(), operations.reloadBlocker(type), [&](std::exception_ptr) { ++ended; });
    platform::waitForHangs(dir, types.size());
    // Run while the compiles are stuck. If they held the blocking pool's threads, this small job
    // would find none free and the test would hang here.
    EXPECT_EQ(runtime::blockOn(runtime::poolExecutor(), runtime::offload<int>([] { return 1; })), 1);

    const auto stuckSince = clock->now();
    // Taking the rule files away is what lets the stuck compiles end, since the clock stands
    // still.
    for (const auto& [identifier, blocker] : blockers) std::filesystem::remove(blocker.ruleFile);
    // Counts the reloads waiting behind the stuck ones too, not just one per blocker.
    eventually([&] { return ended.load() == batches * types.size(); });
    EXPECT_EQ(clock->now(), stuckSince) << "no time limit was waited for";
}

}  // namespace
}  // namespace tessiva::app
