/*
 * Checks the verdict, caching and sharing of the relay-host check, plus the resolver and host
 * settings beneath it. A table-driven resolver supplies fixed answers for the verdict tests, while
 * two blocking lookups hold resolver threads so that a test can act at a known point of a running
 * check. Time comes from a ManualClock that moves only when a test advances it, so cache age and
 * timeouts are exact. A test that blocks lookups first waits until they are inside, then acts, and
 * finally releases them so that the held threads can leave.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "app/urlfilter/dnscheck/ICloudDomainBlockageChecker.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva;
using namespace tessiva::app;
using R = DomainResolutionResult;

namespace {

R found(std::vector<std::string> addresses) { return R::found(std::move(addresses)); }

// Blocks the test thread until the task has finished on the pool, then hands back its value.
template <class T>
T run(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

// One control host and six relay hosts, so a full check costs 7 lookups. The relay hosts are
// deliberately out of alphabetical order: the sorted log line expected below cannot come from list
// order.
const ICloudDNSCheckHosts kHosts{"control.test", {"relay-f.test", "relay-b.test", "relay-d.test", "relay-a.test",
                                                   "relay-e.test", "relay-c.test"}};

// Answers from a table (public addresses for hosts it does not list) and counts lookups.
class TableResolver final : public DomainResolving {
public:
    // Read by resolve() without the mutex, so a test may change it only while no check is running.
    std::map<std::string, R> answers;
    runtime::Task<R> resolve(std::string host) override {
        {
            // Lookups of one check can run on several pool threads, so the count needs the lock;
            // the scope ends it before the answer is built.
            std::lock_guard guard(mutex_);
            ++lookups_;
        }
        auto it = answers.find(host);
        co_return it == answers.end() ? found({"93.184.216.34"}) : it->second;
    }
    int lookups() const {
        std::lock_guard guard(mutex_);
        return lookups_;
    }

private:
    mutable std::mutex mutex_;
    int lookups_ = 0;
};

// A blocking lookup that hangs until released, as a silent resolver does.
class SilentLookup {
public:
    // Counts itself in before it blocks, so waitInside() returns only once a thread is really held
    // here. maxInside_ keeps the highest number held at one time.
    DomainResolutionResult operator()(const std::string&) {
        std::unique_lock lock(mutex_);
        ++calls_;
        ++inside_;
        maxInside_ = std::max(maxInside_, inside_);
        changed_.notify_all();
        // The wait gives up the mutex, which lets further lookups enter and be counted. Once
        // released_ is set the predicate holds at once, so later calls pass straight through.
        changed_.wait(lock, [&] { return released_; });
        --inside_;
        // Wakes releaseAll(), which waits for inside_ to drop to zero.
        changed_.notify_all();
        return found({"203.0.113.7"});
    }
    void waitInside(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inside_ >= n; });
    }
    // Lets every lookup end and waits until they have.
    void releaseAll() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return inside_ == 0; });
    }
    int maxInside() {
        std::lock_guard guard(mutex_);
        return maxInside_;
    }
    int calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int maxInside_ = 0;
    int calls_ = 0;
    bool released_ = false;
};

// Holds every lookup until opened (the control host's too unless `controlPasses`), then
// answers relay-c.test with notFound and every other host with a public address.
class GatedLookup {
public:
    explicit GatedLookup(bool controlPasses) : controlPasses_(controlPasses) {}
    // inside_ counts the lookups that reached the gate and never goes down. A control lookup that
    // is let through is left out of it, so waitInside(6) then means six relay lookups.
    DomainResolutionResult operator()(const std::string& host) {
        std::unique_lock lock(mutex_);
        ++calls_;
        if (!(controlPasses_ && host == kHosts.controlHost)) {
            ++inside_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        return host == "relay-c.test" ? R::notFound() : found({"93.184.216.34"});
    }
    void waitInside(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inside_ >= n; });
    }
    // Opens for good and returns without waiting for the held lookups to leave, unlike
    // SilentLookup::releaseAll().
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    const bool controlPasses_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int calls_ = 0;
    bool open_ = false;
};

// The verdict stays empty if the call ends before the assignment, which is how a test tells a
// cancelled call from a false verdict. The lambda captures nothing and takes its state as
// parameters, because a coroutine frame keeps its parameters but not the closure. The checker is
// held by reference and must outlive the task.
runtime::TaskHandle spawnCheck(ICloudDomainBlockageChecker& checker, std::shared_ptr<std::optional<bool>> verdict) {
    auto call = [](ICloudDomainBlockageChecker& c, std::shared_ptr<std::optional<bool>> out) -> runtime::Task<void> {
        *out = co_await c.isICloudDomainBlocked();
    };
    return runtime::spawn(runtime::poolExecutor(), call(checker, std::move(verdict)), [](std::exception_ptr) {});
}

}  // namespace

TEST(ICloudDNSCheck, SinkholeTable) {
    const std::pair<R, bool> cases[] = {
        {found({"0.0.0.0"}), true},
        {found({"::"}), true},
        {found({"::1"}), true},
        {found({"127.0.0.1", "127.53.0.1"}), true},
        {found({"::FFFF:127.0.0.1"}), true},
        {found({"::ffff:0.0.0.0"}), true},
        {found({"0.0.0.0", "17.253.144.10"}), false},
        {found({"17.253.144.10"}), false},
        {found({"::ffff:17.253.144.10"}), false},
        {R::notFound(), true},
        {R::temporaryFailure(), false},
    };
    for (const auto& [result, blocked] : cases) {
        // Names the table row in a failure message, since the expectation line is the same for all
        // rows.
        SCOPED_TRACE(result.description());
        EXPECT_EQ(isBlockedResolution(result), blocked);
    }
    EXPECT_EQ(found({"0.0.0.0", "::1"}).description(), R"(addresses(["0.0.0.0", "::1"]))");
}

TEST(ICloudDNSCheck, AnUnresolvedControlHostEndsTheCheck) {
    for (const R& control : {R::notFound(), R::temporaryFailure()}) {
        // A new capture for each control answer, so the message logged in the first round cannot
        // satisfy the second.
        tessiva::testing::ScopedLogCapture capture(LogLevel::debug);
        auto resolver = std::make_shared<TableResolver>();
        resolver->answers["control.test"] = control;
        // Would make the verdict true if it were consulted; a false verdict with a single lookup
        // shows that the control host is asked first and alone.
        resolver->answers["relay-a.test"] = R::notFound();
        ICloudDomainBlockageChecker checker(resolver, std::make_shared<runtime::ManualClock>(), kHosts);
        EXPECT_FALSE(run(checker.isICloudDomainBlocked()));
        EXPECT_EQ(resolver->lookups(), 1);
        EXPECT_TRUE(capture.contains("iCloud domain DNS check inconclusive: control host did not resolve"));
    }
}

TEST(ICloudDNSCheck, BlockedHostsAreLoggedSortedAndTheVerdictIsCachedThreeSeconds) {
    tessiva::testing::ScopedLogCapture capture(LogLevel::debug);
    auto resolver = std::make_shared<TableResolver>();
    resolver->answers["control.test"] = found({"0.0.0.0"});  // a sinkholed control host still resolved
    resolver->answers["relay-f.test"] = R::notFound();
    resolver->answers["relay-c.test"] = found({"0.0.0.0"});
    resolver->answers["relay-a.test"] = found({"::ffff:127.0.0.1"});
    // A temporary failure is no evidence of blocking, so this host must be missing from the logged
    // list.
    resolver->answers["relay-e.test"] = R::temporaryFailure();
    auto clock = std::make_shared<runtime::ManualClock>();
    ICloudDomainBlockageChecker checker(resolver, clock, kHosts);
    EXPECT_TRUE(run(checker.isICloudDomainBlocked()));
    EXPECT_TRUE(capture.contains(
        R"(iCloud domain DNS check: blocked hosts ["relay-a.test", "relay-c.test", "relay-f.test"])"));
    EXPECT_TRUE(capture.contains(R"(iCloud domain DNS check: relay-c.test -> addresses(["0.0.0.0"]))"));
    // One control and six relay lookups: finding a blocked host does not cut the check short.
    EXPECT_EQ(resolver->lookups(), 7);

    // The verdict is now 1 second old and still valid; the next advance makes it 4 seconds old,
    // past the limit of three.
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(run(checker.isICloudDomainBlocked()));
    EXPECT_EQ(resolver->lookups(), 7) << "answered from the cache";
    clock->advance(std::chrono::seconds(3));
    // With an empty table every host gets a public address, so a new check gives false while a
    // stale cached verdict would still give true. The count then goes from 7 to 14.
    resolver->answers.clear();
    EXPECT_FALSE(run(checker.isICloudDomainBlocked()));
    EXPECT_EQ(resolver->lookups(), 14);
}

// Callers that arrive during a check share it.
TEST(ICloudDNSCheck, ConcurrentCallersShareOneCheck) {
    auto silent = std::make_shared<SilentLookup>();
    auto clock = std::make_shared<runtime::ManualClock>();
    auto resolver = std::make_shared<SystemDomainResolver>(clock, 8, [silent](const std::string& h) { return (*silent)(h); });
    ICloudDomainBlockageChecker checker(resolver, clock, kHosts);
    auto first = runtime::spawn(runtime::poolExecutor(), checker.isICloudDomainBlocked());
    silent->waitInside(1);  // the control lookup
    // Nothing has been released yet, so the first check is still in its control lookup when this
    // caller is started.
    auto second = runtime::spawn(runtime::poolExecutor(), checker.isICloudDomainBlocked());
    silent->releaseAll();
    first.wait();
    second.wait();
    EXPECT_EQ(silent->calls(), 7) << "the second caller started no lookups of its own";
}

// The product's resolver runs every relay lookup of one check at the same time: none is
// refused for want of a thread, so a blocked host among the last is still seen.
TEST(ICloudDNSCheck, TheCheckResolverLooksUpEveryRelayHostAtOnce) {
    auto gate = std::make_shared<GatedLookup>(true);
    auto clock = std::make_shared<runtime::ManualClock>();
    ICloudDomainBlockageChecker checker(makeDNSCheckResolver(clock, kHosts, [gate](const std::string& h) { return (*gate)(h); }),
                                        clock, kHosts);
    auto verdict = std::make_shared<std::optional<bool>>();
    auto call = spawnCheck(checker, verdict);
    // Returns only when all six relay lookups are held together; a resolver that ran fewer at once
    // would never get past this line.
    gate->waitInside(static_cast<int>(kHosts.relayHosts.size()));
    gate->open();
    call.wait();
    // The blocked host, relay-c.test, is the last in the list, so the verdict is true only if the
    // final lookup was made too.
    EXPECT_EQ(*verdict, std::optional<bool>(true));
    EXPECT_EQ(gate->calls(), 7);
}

// The first caller goes away mid-check: the check still ends, and a caller that joined
// it gets the real verdict rather than an inconclusive one.
TEST(ICloudDNSCheck, ACancelledFirstCallerLeavesTheCheckRunning) {
    // The control lookup is held as well, so the first caller is cancelled before any relay lookup
    // has begun.
    auto gate = std::make_shared<GatedLookup>(false);
    auto clock = std::make_shared<runtime::ManualClock>();
    auto resolver = std::make_shared<SystemDomainResolver>(clock, 8, [gate](const std::string& h) { return (*gate)(h); });
    ICloudDomainBlockageChecker checker(resolver, clock, kHosts);
    auto firstVerdict = std::make_shared<std::optional<bool>>();
    auto first = spawnCheck(checker, firstVerdict);
    gate->waitInside(1);  // the control lookup
    first.cancel();
    first.wait();
    // The cancelled call has ended without a verdict although the gate is still shut and its
    // lookup still blocked.
    EXPECT_FALSE(firstVerdict->has_value());
    auto secondVerdict = std::make_shared<std::optional<bool>>();
    auto second = spawnCheck(checker, secondVerdict);
    gate->open();
    second.wait();
    EXPECT_EQ(*secondVerdict, std::optional<bool>(true));
    // Seven, not more: the second caller joined the running check and did not repeat even the
    // control lookup.
    EXPECT_EQ(gate->calls(), 7);
}

TEST(SystemDomainResolver, ASilentLookupTimesOutAfterThreeSeconds) {
    auto silent = std::make_shared<SilentLookup>();
    auto clock = std::make_shared<runtime::ManualClock>();
    SystemDomainResolver resolver(clock, 2, [silent](const std::string& h) { return (*silent)(h); });
    auto answer = std::make_shared<std::optional<R>>();
    auto call = runtime::spawn(runtime::poolExecutor(),
                               [](SystemDomainResolver& r, std::shared_ptr<std::optional<R>> out) -> runtime::Task<void> {
                                   *out = co_await r.resolve("slow.test");
                               }(resolver, answer));
    // The lookup has to be under way before the clock moves, so that the time advanced below
    // counts against its timeout.
    silent->waitInside(1);
    // One millisecond short of the limit: 2999 ms must leave the call pending, and the next one
    // completes 3000 ms.
    clock->advance(std::chrono::milliseconds(2999));
    EXPECT_FALSE(call.isFinished());
    clock->advance(std::chrono::milliseconds(1));
    call.wait();
    EXPECT_EQ(*answer, R::temporaryFailure());
    silent->releaseAll();  // the late answer is dropped
}

// A hung resolver: 20 checks hold no more lookup threads than the pool has.
TEST(SystemDomainResolver, HungLookupsNeverHoldMoreThreadsThanThePool) {
    auto silent = std::make_shared<SilentLookup>();
    auto clock = std::make_shared<runtime::ManualClock>();
    auto resolver = std::make_shared<SystemDomainResolver>(clock, 3, [silent](const std::string& h) { return (*silent)(h); });
    // Separate checkers share no check, so all twenty compete for the one resolver. Each sits
    // behind a pointer because the running tasks refer to it, and growth of the vector must not
    // move it.
    std::vector<std::unique_ptr<ICloudDomainBlockageChecker>> checkers;
    std::vector<runtime::TaskHandle> calls;
    for (int i = 0; i < 20; ++i) {
        checkers.push_back(std::make_unique<ICloudDomainBlockageChecker>(resolver, clock, kHosts));
        calls.push_back(runtime::spawn(runtime::poolExecutor(), checkers.back()->isICloudDomainBlocked()));
    }
    silent->waitInside(3);
    clock->advance(std::chrono::seconds(3));  // every waiting lookup gives up
    // The calls end while the three lookups are still held, so a check does not depend on its
    // lookup thread coming back.
    for (auto& call : calls) call.wait();
    EXPECT_LE(silent->maxInside(), 3);
    silent->releaseAll();
}

TEST(SystemDomainResolver, TheRealResolverAnswersLocalhost) {
    const auto result = SystemDomainResolver::lookUpHost("localhost");
    ASSERT_EQ(result.kind, R::Kind::addresses);
    // Localhost resolves to loopback addresses, which the sinkhole rule counts as blocked. The
    // .invalid domain below is reserved and never has hosts, so it must come back as not found.
    EXPECT_TRUE(isBlockedResolution(result)) << result.description();
    EXPECT_EQ(SystemDomainResolver::lookUpHost("no-such-host.invalid").kind, R::Kind::notFound);
}

TEST(ICloudDNSCheckHosts, TheBundledSettingsAndMalformedFiles) {
    tessiva::testing::ScopedLogCapture capture;
    const auto bundled = ICloudDNSCheckHosts::fromBundle();
    ASSERT_TRUE(bundled);
    EXPECT_EQ(bundled->relayHosts.size(), 6u);
    tessiva::testing::TempDir dir;
    // In turn: text that is not JSON, a JSON value that is not an object, a missing relay list, an
    // empty relay list, and a control host of the wrong type.
    for (const char* text : {"", "[]", R"({"controlHost": "a"})", R"({"controlHost": "a", "relayHosts": []})",
                             R"({"controlHost": 1, "relayHosts": ["b"]})"}) {
        // The temporary stream truncates the previous case and closes at the end of this
        // statement, so the text is on disk before load() reads it.
        std::ofstream(dir.path() / "h.json") << text;
        EXPECT_FALSE(ICloudDNSCheckHosts::load(dir.path() / "h.json").has_value()) << text;
    }
}
