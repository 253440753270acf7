/*
 * Tests the way from outside events to the popup store and the live observation of the main
 * program. The adapter tests use a real store with a recording effect runner and a running state
 * sent by hand, then wait for the resulting states or effects. The address table checks the tab
 * context on its own. The live tests use a temporary folder, real single-instance claims and a
 * clock moved by the test, which separates changes seen through the folder watch from those found
 * by polling.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "extension/events/ExternalEventsAdapter.h"
#include "extension/events/testing/StoreProbe.h"
#include "platform/urlhandler/SingleInstance.h"
#include "testsupport/SignallingClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

namespace E = Store::effect;
using testing::EffectLog;
using testing::waitForState;
using namespace std::chrono_literals;

// A running state the test sends by hand; counts the subscriptions and tells when the
// last one has been let go.
class ScriptedRunningApp final : public RunningAppStreaming {
public:
    runtime::AsyncStream<bool> values;
    std::atomic<int> subscriptions{0};
    std::shared_ptr<std::promise<void>> released = std::make_shared<std::promise<void>>();

    // Every subscription shares the one `values` stream. The promise behind `released` can be set
    // only once, so one object supports a single subscription.
    RunningStates runningStates() override {
        ++subscriptions;
        auto signal = released;
        // A shared pointer built from null with a deleter still runs that deleter when its last
        // copy goes. That makes it a pure release signal, and capturing the promise by value keeps
        // it valid even after this object is destroyed.
        std::shared_ptr<void> observation(nullptr, [signal](void*) { signal->set_value(); });
        return RunningStates(values, std::move(observation));
    }
};

class AdapterTest : public ::testing::Test {
protected:
    // Members are initialised in the order written: the store needs the effect log, and the
    // adapter needs the store and the running state.
    std::shared_ptr<EffectLog> effects = std::make_shared<EffectLog>();
    std::shared_ptr<PopupStore> store = PopupStore::make(Store::State::initial(), effects);
    std::shared_ptr<ScriptedRunningApp> running = std::make_shared<ScriptedRunningApp>();
    std::shared_ptr<ExternalEventsAdapter> adapter = ExternalEventsAdapter::make(store, running);

    // An observation still waiting for a value would outlive the test: end the stream
    // and wait until the observation has let its subscription go.
    void TearDown() override {
        running->values.finish();
        // Without a subscription nobody would ever set the promise, and this wait would never end;
        // tests that do not start the observation skip it.
        if (running->subscriptions > 0) running->released->get_future().wait();
    }
};

TEST_F(AdapterTest, PushesOfTheMainApplicationBecomeStoreActions) {
    app::EBAAppState pushed;
    pushed.isProtectionEnabled = true;
    pushed.lastCheckTime = 812345678.5;
    pushed.logLevel = 4;
    pushed.theme = 2;
    adapter->appStateChanged(pushed);
    // The push returns before the store has seen it, so the test waits for a state that shows it.
    // The timestamp can be checked right away because it travels in the same action.
    const Store::State state = waitForState(store, [](const Store::State& s) { return s.protectionEnabled; });
    EXPECT_EQ(state.lastAppStateTimestamp, 812345678.5);
    // The numeric codes come out as typed effects: level 4 as error and theme 2 as dark, and
    // further down theme 1 as light and level 1 as debug.
    effects->waitFor(E::SetLogLevel{LogLevel::error});
    effects->waitFor(E::SetAppTheme{app::Theme::dark});

    adapter->setTheme(1);
    effects->waitFor(E::SetAppTheme{app::Theme::light});
    adapter->setLogLevel(1);
    effects->waitFor(E::SetLogLevel{LogLevel::debug});
}

TEST_F(AdapterTest, TheRunningStateReachesTheStoreFromOneObservation) {
    adapter->startRunningAppObservation();
    adapter->startRunningAppObservation();
    running->values.send(true);
    // Seeing true first gives the next wait its meaning: otherwise "not running" could be
    // satisfied by a state from before either value arrived.
    waitForState(store, [](const Store::State& s) { return s.mainAppRunning; });
    running->values.send(false);
    waitForState(store, [](const Store::State& s) { return !s.mainAppRunning; });
    EXPECT_EQ(running->subscriptions, 1);
}

TEST_F(AdapterTest, ATabReportBecomesTheStoresTabContext) {
    const TabStats stats{3, 4, "https://news.example/a", 1700000000};
    // Blocks until the store has taken the report, so the state can be read directly afterwards
    // without waiting for a condition.
    runtime::blockOn(runtime::poolExecutor(),
                     adapter->reportTabContext(stats, Store::SafariWindowToken{9}, "https://news.example/a"));
    const Store::State state = runtime::blockOn(runtime::poolExecutor(), store->state());
    EXPECT_EQ(state.tabStats, stats);
    EXPECT_EQ(state.tabContext.windowToken, Store::SafariWindowToken{9});
    EXPECT_EQ(state.tabContext.url, "https://news.example/a");
    EXPECT_EQ(state.tabContext.domain, "news.example");
    EXPECT_FALSE(state.tabContext.isSystemPage);
}

TEST(TabContext, TheDomainFollowsTheAddress) {
    struct Case {
        std::optional<std::string> url;
        std::string domain;
        bool isSystemPage;
    };
    // Each row gives an address, the expected domain and whether it is a system page. User name,
    // port and IPv6 brackets drop out of the domain, and the two Google hosts show that the store
    // is recognised by host alone in one case and by host and path in the other.
    const std::vector<Case> cases = {
        {std::nullopt, "", true},
        {"https://www.example.org/path?q=1", "www.example.org", false},
        {"http://user@shop.example:8080/", "shop.example", false},
        {"http://[::1]:8080/", "::1", false},
        {"HTTPS://Shop.example/", "Shop.example", false},
        // The browser's and the extension's own pages are no sites.
        {"about:blank", "about://", true},
        {"file:///home/user/page.html", "file://", true},
        {"chrome://new-tab-page-third-party/", "chrome://", true},
        {"chrome://extensions/?id=abc", "chrome://", true},
        {"chrome-extension://abcdefghijklmnop/options.html", "chrome-extension://", true},
        {"devtools://devtools/bundled/devtools_app.html", "devtools://", true},
        {"view-source:https://www.example.org/", "view-source://", true},
        {"data:text/html,hello", "data://", true},
        {"https://chromewebstore.google.com/detail/some-id", "chromewebstore.google.com", true},
        {"https://chrome.google.com/webstore/category/extensions", "chrome.google.com", true},
        {"https://chrome.google.com/search", "chrome.google.com", false},
        {"no-scheme-here", "://", true},
        {"", "://", true},
    };
    for (const auto& c : cases) {
        // Names the address in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.url.value_or("(none)"));
        const Store::TabContext context = makeTabContext(Store::SafariWindowToken{5}, c.url);
        EXPECT_EQ(context.domain, c.domain);
        EXPECT_EQ(context.isSystemPage, c.isSystemPage);
        EXPECT_EQ(context.url, c.url);
        EXPECT_EQ(context.windowToken, Store::SafariWindowToken{5});
    }
}

// Takes the subscription by reference, which is valid only because the caller below blocks until
// the coroutine is done.
runtime::Task<std::optional<bool>> nextState(const RunningStates& states) { co_return co_await states.next(); }

std::optional<bool> next(const RunningStates& states) {
    return runtime::blockOn(runtime::poolExecutor(), nextState(states));
}

class LiveRunningTest : public ::testing::Test {
protected:
    // The folder and the name come before `lockFile`, whose initialiser uses both.
    tessiva::testing::TempDir runtimeFolder;
    std::shared_ptr<tessiva::testing::SignallingClock> clock = std::make_shared<tessiva::testing::SignallingClock>();
    std::string name = "tessiva-main";
    std::filesystem::path lockFile = runtimeFolder.path() / (name + ".lock");
};

TEST_F(LiveRunningTest, StartAndQuitOfTheMainProgramAreSeenThroughTheFolderWatch) {
    const auto folder = runtimeFolder.path();
    const std::string program = name;
    // The probe captures copies, because the observation calls it from the watcher's thread or the
    // clock's.
    LiveRunningAppStream stream(lockFile, [folder, program] { return platform::SingleInstance::isClaimed(folder, program); },
                                clock);
    RunningStates states = stream.runningStates();
    // Nothing holds the claim yet, so the first probe reports false.
    EXPECT_EQ(next(states), false) << "the state at the start comes at once";

    auto instance = platform::SingleInstance::claim(folder, name);
    ASSERT_TRUE(instance);
    EXPECT_EQ(next(states), true);
    // This write triggers a probe that finds the program still running. If the repeated true were
    // sent, the next read would return it instead of the false expected after the release.
    runtimeFolder.write("unrelated.txt", "x");  // probed, unchanged, not sent
    instance.reset();
    EXPECT_EQ(next(states), false);
    instance = platform::SingleInstance::claim(folder, name);
    EXPECT_EQ(next(states), true) << "a second start";
    // Starting the observation schedules one poll, and a poll that runs schedules the next. A
    // count of 1 therefore proves that the folder watch alone delivered every change.
    EXPECT_EQ(clock->scheduledCount(), 1u) << "the poll never had to run";
}

TEST_F(LiveRunningTest, AKilledMainProgramIsSeenEndingWithoutThePoll) {
    const auto folder = runtimeFolder.path();
    const std::string program = name;
    LiveRunningAppStream stream(lockFile, [folder, program] { return platform::SingleInstance::isClaimed(folder, program); },
                                clock);
    RunningStates states = stream.runningStates();
    EXPECT_EQ(next(states), false);

    // The pipe carries the child's standard output, so that the test learns when the child holds
    // the claim.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Mutable strings, because execv takes an array of non-const character pointers.
        std::string holder = INSTANCE_HOLDER;
        std::string folderText = folder.string();
        std::string nameText = program;
        char* argv[] = {holder.data(), folderText.data(), nameText.data(), nullptr};
        ::execv(holder.c_str(), argv);
        ::_exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    // Blocks until the holder has printed "ready", which it does only after claiming. The parent
    // has closed its own write end, so a child that exits early ends the read with 0 bytes and
    // fails the assertion instead of hanging.
    ASSERT_EQ(::read(out[0], ready, 5), 5);
    ::close(out[0]);
    EXPECT_EQ(next(states), true);

    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure it has really ended before the test looks at what it left
    // behind.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(std::filesystem::exists(folder / (name + ".sock"))) << "a killed program leaves its socket";
    EXPECT_EQ(next(states), false);
    EXPECT_EQ(clock->scheduledCount(), 1u) << "the poll never had to run";
}

TEST_F(LiveRunningTest, ThePollCatchesAChangeTheFolderDoesNotShow) {
    // The probe reads a flag that has nothing to do with the folder, so changing it causes no
    // folder event and only a poll can notice.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    LiveRunningAppStream stream(lockFile, [flag] { return flag->load(); }, clock);
    RunningStates states = stream.runningStates();
    EXPECT_EQ(next(states), false);
    flag->store(true);
    clock->advance(LiveRunningAppStream::kPollInterval);
    EXPECT_EQ(next(states), true);
    flag->store(false);
    // The poll sends its value before it schedules the next one, so the test can get here while no
    // timer is pending. Waiting for the second schedule, after the one made at the start, keeps
    // the advance from coming too early.
    clock->waitForScheduled(2);
    clock->advance(LiveRunningAppStream::kPollInterval);
    EXPECT_EQ(next(states), false);
}

}  // namespace
}  // namespace tessiva::extension
