// The Mail updater's requests, runs, states and log lines over fakes of its parts, on
// the manual clock.
#include <gtest/gtest.h>

#include "app/pipeline/mail/MailFiltersUpdaterImpl.h"
#include "app/pipeline/mail/MailRulesetParts.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using namespace test_fakes;
using tessiva::testing::eventually;
using tessiva::testing::ScopedLogCapture;

// Answers with a preset result and keeps the rules it was given, filter rules first and user rules
// after them, as MailRulesetConverter joins them. The counters tell a conversion from an empty
// write; they are atomic because a test polls them while a run goes on.
class FakeConverter final : public MailRulesetConverting {
public:
    runtime::Task<MailRulesetConversionResult> convert(std::vector<std::string> filterRules,
                                                       std::vector<std::string> userRules) override {
        std::lock_guard g(mutex);
        lastRules = filterRules;
        lastRules.insert(lastRules.end(), userRules.begin(), userRules.end());
        ++converts;
        co_return result;
    }
    runtime::Task<MailRulesetConversionResult> writeEmptyRuleset(MailRulesetConversionOutcome outcome) override {
        ++empties;
        MailRulesetConversionResult r;
        r.outcome = outcome;
        r.written = true;
        co_return r;
    }
    std::mutex mutex;
    std::vector<std::string> lastRules;
    // In field order: populated, no converter errors, written, 3 source rules, 2 JSON entries,
    // none discarded. mailStatus() turns this into ok.
    MailRulesetConversionResult result{MailRulesetConversionOutcome::populated, 0, true, 3, 2, 0};
    std::atomic<int> converts{0};
    std::atomic<int> empties{0};
};

class FakeReloader final : public MailExtensionReloader {
public:
    runtime::Task<bool> reload() override {
        ++reloads;
        co_return answer;
    }
    bool answer = true;
    std::atomic<int> reloads{0};
};

// Puts the real updater, rule provider and state storage between a fake filter manager and the
// fake converter and reloader. The debounce delay passes when a test advances the manual clock, so
// a test decides when a run begins.
class MailFiltersUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each list has one enabled and one disabled rule, so the rules that reach the converter
        // show which list is filtered: three of the four are expected.
        flm->filterRules[25] = {{"||mail-ads.example^", true}, {"||off.example^", false}};
        flm->userRules = {{"||user.example^", true}, {"||disabled.example^", false}};
    }
    // A run makes either a conversion or an empty write, never both, so the sum counts runs.
    int runs() const { return converter->converts.load() + converter->empties.load(); }
    // Needs a request made beforehand: start() alone asks for no run, and the first check would
    // time out.
    void startAndRun() {
        updater->start();
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
        clock->advance(1s);
        ASSERT_TRUE(eventually([&] { return reloader->reloads.load() == 1; }));
        // The reload is counted before the run leaves "in progress", so the helper waits for both.
        ASSERT_TRUE(eventually([&] { return !storage->isInProgress(); }));
    }

    SettingsFixture settings;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFLM> flm = std::make_shared<FakeFLM>(journal);
    std::shared_ptr<FakeConverter> converter = std::make_shared<FakeConverter>();
    std::shared_ptr<FakeReloader> reloader = std::make_shared<FakeReloader>();
    std::shared_ptr<MailExtensionStateStorageImpl> storage =
        std::make_shared<MailExtensionStateStorageImpl>(settings.defaults);
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // Members are built in the order they are declared, so the updater comes after everything it
    // is given. The settings object serves as the protection provider.
    std::shared_ptr<MailFiltersUpdaterImpl> updater = std::make_shared<MailFiltersUpdaterImpl>(
        converter, std::make_shared<MailRuleProviderImpl>(flm), reloader, settings.settings,
        std::make_shared<MailExtensionStateServiceImpl>(storage), clock);
};

TEST_F(MailFiltersUpdaterTest, ThreeQuickRequestsGiveOneRun) {
    settings.settings->setMailProtection(true);
    updater->start();
    ScopedLogCapture log;
    // The requests come at 0, 300 and 600 ms, and the loop leaves the clock at 900 ms. One wait
    // remains, the last, due at 1600 ms.
    for (int i = 0; i < 3; ++i) {
        const auto requested = clock->now();
        updater->requestUpdate();
        // The request's wait is registered and the one before withdrawn.
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1 && clock->nextDue() == requested + 1s; }));
        clock->advance(300ms);
    }
    // 900 + 699 = 1599 ms, one short of the due time; the next millisecond lets the run begin.
    clock->advance(699ms);
    EXPECT_EQ(runs(), 0);
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return log.contains("Mail filters update ended (ID: 1)"); }));
    EXPECT_EQ(runs(), 1);
    EXPECT_FALSE(log.contains("(ID: 2)"));
    // Disabled rules of the Mail filter are kept; disabled user rules are not.
    EXPECT_EQ(converter->lastRules,
              (std::vector<std::string>{"||mail-ads.example^", "||off.example^", "||user.example^"}));
    EXPECT_TRUE(log.contains("[Mail] generate end (ID: 1): outcome=populated, converterErrors=0, written=true"));
    EXPECT_TRUE(log.contains("[Mail] reloadContentBlocker end (ID: 1)"));
    // 3, 2, 0, 0 are the fake result's source rules, JSON entries, discarded rules and converter
    // errors, in that order.
    EXPECT_EQ(storage->state(), (MailExtension::State{{3, 2, 0, 0}, MailExtension::Status::ok, std::nullopt}));
}

TEST_F(MailFiltersUpdaterTest, RequestsWhileStoppedRunOnceAfterStart) {
    updater->requestUpdate();
    updater->requestUpdate();
    // While stopped, a request just sets a flag: nothing waits on the clock, and two requests
    // leave no more trace than one.
    EXPECT_EQ(clock->pendingCount(), 0u);
    startAndRun();
    EXPECT_EQ(runs(), 1);
}

// Protection is not turned on here, so the test relies on its being off by default.
TEST_F(MailFiltersUpdaterTest, ProtectionOffWritesTheEmptyRulesetAndStoresUnknown) {
    updater->requestUpdate();
    ScopedLogCapture log;
    startAndRun();
    EXPECT_EQ(converter->empties.load(), 1);
    EXPECT_EQ(converter->converts.load(), 0);
    EXPECT_TRUE(log.contains("[Mail] generate end (ID: 1): outcome=disabled, entries=0, written=true"));
    EXPECT_EQ(storage->state(), (MailExtension::State{{0, 0, 0, 0}, MailExtension::Status::unknown, std::nullopt}));
}

TEST_F(MailFiltersUpdaterTest, FailedReloadIsLoggedAsAnErrorAndTheRunEnds) {
    reloader->answer = false;
    updater->requestUpdate();
    ScopedLogCapture log;
    startAndRun();
    bool errorLine = false;
    // Success and failure log the same words, so the level has to be checked too.
    for (const auto& r : log.handler().records()) {
        if (r.level == LogLevel::error && r.text.find("[Mail] reloadContentBlocker end (ID: 1)") != std::string::npos)
            errorLine = true;
    }
    EXPECT_TRUE(errorLine);
    // The run leaves "in progress" just before it logs its end.
    EXPECT_TRUE(eventually([&] { return log.contains("Mail filters update ended (ID: 1)"); }));
}

TEST(MailReloaderTest, AFailedReloadIsReportedAsFalse) {
    // The exception is thrown inside the pool task and comes out at the co_await in reload(),
    // which turns it into false.
    MailExtensionReloaderImpl reloader([]() -> runtime::Task<void> {
        return runtime::offload<void>([] { throw std::runtime_error("No rule file"); });
    });
    ScopedLogCapture log;
    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), reloader.reload()));
    EXPECT_TRUE(log.contains("[Mail] Reload failed: No rule file"));
}

TEST(MailFiltersUpdaterNoOpTest, IgnoresRequests) {
    MailFiltersUpdaterNoOp updater;
    updater.requestUpdate();
    updater.start();
    updater.requestUpdate();
    EXPECT_TRUE(updater.isStarted());
    updater.stop();
    EXPECT_FALSE(updater.isStarted());
}

struct StatusCase {
    const char* name;
    MailRulesetConversionResult result;
    MailExtension::Status status;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class MailStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MailStatusTest, FollowsTheResult) { EXPECT_EQ(mailStatus(GetParam().result), GetParam().status); }

using O = MailRulesetConversionOutcome;
using S = MailExtension::Status;
// The first three cases also hold values that a later check would act on, which fixes the order of
// the checks: Disabled has 5 errors, no write and 7 discarded rules, yet gives unknown. The last
// argument names the tests, so case names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Results, MailStatusTest,
                         ::testing::Values(StatusCase{"Disabled", {O::disabled, 5, false, 0, 0, 7}, S::unknown},
                                           StatusCase{"NotWritten", {O::populated, 5, false, 1, 1, 7}, S::writeError},
                                           StatusCase{"ErrorsBeforeLimit", {O::populated, 1, true, 1, 1, 7},
                                                      S::converterError},
                                           StatusCase{"Limit", {O::populated, 0, true, 9, 5, 4}, S::limitExceeded},
                                           StatusCase{"Ok", {O::populated, 0, true, 9, 9, 0}, S::ok}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::app
