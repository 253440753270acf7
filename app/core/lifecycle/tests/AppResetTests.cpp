/*
 * Checks the order of an app reset, its alerts and its log records. AppResetServiceImpl is built
 * from fakes that share one journal, so a test compares the whole sequence of steps at once. A
 * test first scripts the alert answers, then calls reset(), which blocks the test thread while the
 * fixture's second thread runs the main loop and serves the alerts.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/lifecycle/AppReset.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

// Every fake writes what it was asked into one journal, so the order is visible.
struct Journal {
    // Alerts are recorded on the main-loop thread and other steps can come from pool threads, so
    // add() locks. The tests read steps without the lock, after reset() has returned.
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(std::string step) {
        std::lock_guard guard(mutex);
        steps.push_back(std::move(step));
    }
};

// Neither call ends the process, so the journal can still be read after the final step.
struct FakeLifecycle final : AppLifecycleService {
    Journal& journal;
    explicit FakeLifecycle(Journal& j) : journal(j) {}
    void restart() override { journal.add("restart"); }
    void quit() override { journal.add("quit"); }
};

struct FakeSupervisor final : ServiceSupervisorStopping {
    Journal& journal;
    explicit FakeSupervisor(Journal& j) : journal(j) {}
    runtime::Task<void> stop() override {
        journal.add("stop services");
        // Makes the body a coroutine although it awaits nothing.
        co_return;
    }
};

struct FakeURLFilterReset final : URLFilterResetService {
    Journal& journal;
    // Set by a test before reset() to make the URL filter step fail.
    bool fail = false;
    explicit FakeURLFilterReset(Journal& j) : journal(j) {}
    runtime::Task<std::exception_ptr> reset() override {
        journal.add("url filter");
        // The failure is returned as a value, not thrown; a null pointer means success. The
        // journal entry is written first, so a failed step leaves the same trace as a good one.
        co_return fail ? std::make_exception_ptr(std::runtime_error("no configuration access")) : nullptr;
    }
};

struct FakeFilters final : FiltersSupervisorResetting {
    Journal& journal;
    explicit FakeFilters(Journal& j) : journal(j) {}
    runtime::Task<void> reset() override {
        journal.add("filters");
        co_return;
    }
};

struct FakeUserSettings final : UserSettingsResetting {
    Journal& journal;
    explicit FakeUserSettings(Journal& j) : journal(j) {}
    void resetSettings() override { journal.add("user settings"); }
};

// Getters give fixed values and setters do nothing; reset() is the one call that leaves a trace.
struct FakeShared final : SharedSettingsStorage {
    Journal& journal;
    explicit FakeShared(Journal& j) : journal(j) {}
    bool protectionEnabled() const override { return true; }
    void setProtectionEnabled(bool) override {}
    bool launchOnStartup() const override { return false; }
    void setLaunchOnStartup(bool) override {}
    bool advancedRules() const override { return true; }
    void setAdvancedRules(bool) override {}
    bool showSafariToolbarBadge() const override { return true; }
    void setShowSafariToolbarBadge(bool) override {}
    // A reset that reached for the defaults would fail loudly here instead of passing unnoticed.
    platform::UserDefaults& sharedUserDefaults() override { throw std::logic_error("unused"); }
    void reset() override { journal.add("shared settings"); }
};

// Answers alerts from a script, on the main thread only.
struct ScriptedAlerts final : AppAlertPresenter {
    Journal& journal;
    // One answer for each alert the test expects, first alert first. It must not run short, since
    // front() on an empty deque is undefined.
    std::deque<int> answers;
    // Has to be set before the first alert; the fixture does so in its constructor.
    std::thread::id mainThread;
    std::vector<AppAlertSpec> shown;
    // Stays false once an alert has run on another thread, so one check at the end covers all
    // alerts of a test.
    bool onMain = true;
    explicit ScriptedAlerts(Journal& j) : journal(j) {}
    int runModal(const AppAlertSpec& alert) override {
        onMain = onMain && std::this_thread::get_id() == mainThread;
        shown.push_back(alert);
        journal.add("alert " + alert.messageKey);
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class AppResetTest : public ::testing::Test {
protected:
    // The body runs after the members are initialized, so main exists when the thread starts. The
    // thread id is handed to the alerts before a test can start a reset.
    AppResetTest() {
        mainThread = std::thread([this] { main->run(); });
        alerts->mainThread = mainThread.get_id();
    }
    ~AppResetTest() override {
        // The loop has to stop before join() can return, and the join has to come before the
        // members go: destroying a joinable std::thread terminates the process.
        main->stop();
        mainThread.join();
    }

    // Each call builds a new service over the same fakes. The braces fill the dependencies by
    // position, so their order has to match the declaration.
    AppResetServiceImpl service() {
        return AppResetServiceImpl({lifecycle, shared, filters, userSettings, supervisor, urlFilter, alerts,
                                    main->executor()});
    }
    bool reset(bool request) {
        // Held in a local so that the service outlives the coroutine that runs on it, until
        // blockOn() returns.
        auto impl = service();
        return runtime::blockOn(runtime::poolExecutor(), impl.resetApp(request));
    }

    // Comes before the fakes, which keep references to it, and so is also destroyed after them.
    Journal journal;
    std::unique_ptr<runtime::MainExecutor> main = runtime::makeIoMainExecutor();
    std::thread mainThread;
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>(journal);
    std::shared_ptr<FakeShared> shared = std::make_shared<FakeShared>(journal);
    std::shared_ptr<FakeFilters> filters = std::make_shared<FakeFilters>(journal);
    std::shared_ptr<FakeUserSettings> userSettings = std::make_shared<FakeUserSettings>(journal);
    std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>(journal);
    std::shared_ptr<FakeURLFilterReset> urlFilter = std::make_shared<FakeURLFilterReset>(journal);
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>(journal);
};

// The clearing steps in their required order, without the alerts around them. A new step in the
// service belongs here at the same position.
const std::vector<std::string> kDataSteps = {"stop services", "url filter", "shared settings", "filters",
                                             "user settings"};

// Takes a by value, so appending to it leaves kDataSteps unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first button, which Return presses, is the closing one, so an absent-minded Return loses
// nothing. One scripted answer is enough because no second alert follows a cancel.
TEST_F(AppResetTest, ReturnInTheConfirmationCancelsAndClearsNothing) {
    testing::ScopedLogCapture capture;
    alerts->answers = {kAlertFirstButtonReturn};
    EXPECT_FALSE(reset(true));
    EXPECT_EQ(journal.steps, std::vector<std::string>{"alert reset_settings_message"});
    EXPECT_TRUE(capture.contains("User canceled operation."));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].firstButtonKey, "close_button");
    EXPECT_EQ(alerts->shown[0].secondButtonKey, "reset_setting_button");
    EXPECT_EQ(alerts->shown[0].informativeKey, "reseting_settings_request");
    EXPECT_EQ(alerts->shown[0].style, AppAlertSpec::Style::critical);
}

TEST_F(AppResetTest, ConfirmedResetRunsTheStepsInOrderThenRestartsOnReturn) {
    // The second button confirms the reset in the first alert; the first button restarts in the
    // second alert.
    alerts->answers = {kAlertSecondButtonReturn, kAlertFirstButtonReturn};
    EXPECT_TRUE(reset(true));
    // One confirmation, five data steps, one restart alert and the restart itself: eight entries
    // in all.
    auto expected = concat({"alert reset_settings_message"}, kDataSteps);
    expected = concat(expected, {"alert restarting_request_message_title", "restart"});
    EXPECT_EQ(journal.steps, expected);
    EXPECT_TRUE(alerts->onMain);
    // Index 1 is the restart alert; index 0 was the confirmation.
    EXPECT_EQ(alerts->shown[1].firstButtonKey, "restart_button");
    EXPECT_EQ(alerts->shown[1].secondButtonKey, "restarting_request_quit");
    EXPECT_EQ(alerts->shown[1].informativeKey, "restarting_request_message_text");
}

TEST_F(AppResetTest, UnrequestedResetSkipsTheConfirmationAndQuitsOnTheSecondButton) {
    testing::ScopedLogCapture capture;
    // Without a confirmation the restart alert is the first one shown, so this single answer
    // belongs to it and means quit.
    alerts->answers = {kAlertSecondButtonReturn};
    EXPECT_TRUE(reset(false));
    EXPECT_EQ(journal.steps, concat(kDataSteps, {"alert restarting_request_message_title", "quit"}));
    const auto texts = capture.texts();
    auto started = std::find_if(texts.begin(), texts.end(),
                                [](const std::string& t) { return t.find("Reset settings started.") != std::string::npos; });
    // These two stop the test before the iterator is dereferenced at or past the end.
    ASSERT_NE(started, texts.end());
    ASSERT_NE(started + 1, texts.end());
    // The confirm record follows the start record directly, even though no confirmation was shown
    // in this run.
    EXPECT_NE((started + 1)->find("User pressed 'confirm'."), std::string::npos);
    EXPECT_TRUE(capture.contains("User selected to quit app."));
}

// The failed step keeps its place in the journal, the steps after it still run, and reset() still
// returns true. The log record ends with the text of the returned exception.
TEST_F(AppResetTest, FailedURLFilterResetIsLoggedAndTheRestStillRuns) {
    testing::ScopedLogCapture capture;
    urlFilter->fail = true;
    alerts->answers = {kAlertFirstButtonReturn};
    EXPECT_TRUE(reset(false));
    EXPECT_EQ(journal.steps, concat(kDataSteps, {"alert restarting_request_message_title", "restart"}));
    EXPECT_TRUE(capture.contains("URL filter reset failed during app reset: no configuration access"));
    EXPECT_TRUE(capture.contains("User selected to restart app."));
}

}  // namespace
}  // namespace tessiva::app
