/*
 * Drives the window registry against a fake shell whose main queue runs only when a test calls
 * runMain, which leaves the state between registration and its deferred step open to inspection.
 * The fixture tests build their registry directly through create, while the appearance test
 * installs a process-wide shell and takes it down at the end. Results are read from the policy and
 * counters the fake records and from captured log text. In the two async tests a pool task
 * registers the window and the test thread plays the main thread.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/runtime/Runtime.h"
#include "shared/windows/UIUtils.h"
#include "shared/windows/UIUtilsAsync.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

// A headless shell: main-thread work waits until the test runs it.
class FakeShell : public ApplicationShell {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        // Counts each call, even one that repeats the current policy, so a test can tell a
        // repeated request from none.
        ++policyChanges;
    }
    void activateIgnoringOtherApps() override { ++activations; }
    void activateRunningApplication(int options) override { lastOptions = options; }
    std::string effectiveAppearanceName() const override { return appearance; }
    bool isMainThread() const override { return onMain; }
    void postToMain(std::function<void()> work) override {
        // The async tests post from a pool thread while the test thread polls hasMainWork, so the
        // queue needs the lock.
        std::lock_guard lock(mutex);
        mainQueue.push_back(std::move(work));
    }
    bool hasMainWork() {
        std::lock_guard lock(mutex);
        return !mainQueue.empty();
    }
    void observeWindowWillClose(std::function<void(const ShellWindow*)> o) override { closeObserver = std::move(o); }

    // Takes each item out under the lock but runs it unlocked, so work may post more work; that is
    // run in the same pass, and the loop ends once the queue is empty.
    void runMain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (mainQueue.empty()) return;
                work = std::move(mainQueue.front());
                mainQueue.pop_front();
            }
            work();
        }
    }

    ActivationPolicy policy = ActivationPolicy::regular;
    int policyChanges = 0;
    int activations = 0;
    int lastOptions = 0;
    std::string appearance = "NSAppearanceNameAqua";
    // A plain flag rather than a check of the real thread, which lets the async tests register
    // from a pool thread.
    bool onMain = true;
    std::mutex mutex;
    std::deque<std::function<void()>> mainQueue;
    // Holds the observer that create() hands over; calling it plays the closing of a window.
    std::function<void(const ShellWindow*)> closeObserver;
};

class Window : public ShellWindow {
public:
    explicit Window(std::string title) : title_(std::move(title)) {}
    std::string debugDescription() const override { return "<Window>"; }
    std::optional<std::string> title() const override { return title_; }

private:
    std::string title_;
};

class Alert : public ShellWindow {
public:
    std::string debugDescription() const override { return "<Alert>"; }
    std::optional<std::string> alertMessage() const override { return "Quit?"; }
};

class UIUtilsTest : public ::testing::Test {
protected:
    // Declared before registry_, whose initializer uses it.
    std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
    std::shared_ptr<UIUtils> registry_ = UIUtils::create(shell_);
    Window settings_{"Settings"};
    Window tray_{"Tray"};
};

TEST_F(UIUtilsTest, RegisteringTwiceKeepsOneEntry) {
    registry_->windowWillBeVisible(settings_);
    registry_->windowWillBeVisible(settings_);
    EXPECT_EQ(registry_->openedWindowCount(), 1u);
    registry_->removeWindow(settings_);
    EXPECT_FALSE(registry_->hasOpenedWindows());
}

TEST_F(UIUtilsTest, RegisterMakesTheApplicationRegularAndActive) {
    // Starts from accessory so that the switch to regular is visible.
    shell_->policy = ActivationPolicy::accessory;
    testing::ScopedLogCapture capture;
    registry_->windowWillBeVisible(settings_);
    EXPECT_EQ(shell_->policy, ActivationPolicy::regular);
    EXPECT_EQ(shell_->activations, 1);
    EXPECT_EQ(shell_->lastOptions, 2);
    EXPECT_TRUE(capture.contains(
        "Window registered and app activated: <Window> - 'Settings', openedWindows count: 1"));
}

TEST_F(UIUtilsTest, LastRemovalReturnsToTheBackgroundPolicy) {
    // With no window open this reaches the shell at once. The registrations below then force
    // regular, while the registry still remembers accessory.
    registry_->setActivationPolicy(ActivationPolicy::accessory);
    registry_->windowWillBeVisible(settings_);
    registry_->windowWillBeVisible(tray_);
    testing::ScopedLogCapture capture;
    registry_->removeWindow(settings_);
    // Tray is still registered, so the background policy is not applied yet.
    EXPECT_EQ(shell_->policy, ActivationPolicy::regular);
    registry_->removeWindow(tray_);
    EXPECT_EQ(shell_->policy, ActivationPolicy::accessory);
    EXPECT_TRUE(capture.contains("No more opened windows, activation policy set to accessory"));
}

TEST_F(UIUtilsTest, BackgroundPolicyWaitsWhileWindowsAreOpen) {
    registry_->windowWillBeVisible(settings_);
    // Read after the registration, which has already made one policy change of its own.
    const int changes = shell_->policyChanges;
    registry_->setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_EQ(shell_->policyChanges, changes);
    registry_->setActivationPolicy(ActivationPolicy::regular);
    // A request for regular is passed on even with a window open and the shell already regular,
    // hence one more change.
    EXPECT_EQ(shell_->policyChanges, changes + 1);
    testing::ScopedLogCapture capture;
    // The remembered policy is regular again, so the removal logs that and leaves the shell alone.
    registry_->removeWindow(settings_);
    EXPECT_TRUE(capture.contains("Activation policy is already regular, no need to change it"));
}

TEST_F(UIUtilsTest, RemovingAnUnknownWindowChangesNothing) {
    testing::ScopedLogCapture capture;
    registry_->removeWindow(settings_);
    // The removal returns before its first log call when the window was never registered.
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(UIUtilsTest, ClosingWindowsLeaveTheRegistry) {
    registry_->windowWillBeVisible(settings_);
    shell_->closeObserver(&settings_);
    EXPECT_FALSE(registry_->hasOpenedWindows());
    testing::ScopedLogCapture capture;
    shell_->closeObserver(nullptr);
    EXPECT_TRUE(capture.contains("Nil window"));
}

TEST_F(UIUtilsTest, CompletionRunsLaterOnlyForWindowsStillRegistered) {
    int done = 0;
    registry_->windowWillBeVisible(settings_, [&] { ++done; });
    // The steps of 1 and 10 show which completions ran: 1 means only Settings, 10 only Tray and 11
    // both.
    registry_->windowWillBeVisible(tray_, [&] { done += 10; });
    EXPECT_EQ(done, 0);
    registry_->removeWindow(tray_);
    shell_->runMain();
    EXPECT_EQ(done, 1);
}

TEST_F(UIUtilsTest, RegisterOffTheMainThreadDoesNothing) {
    shell_->onMain = false;
    testing::ScopedLogCapture capture;
    registry_->windowWillBeVisible(settings_, [] { FAIL(); });
    EXPECT_FALSE(registry_->hasOpenedWindows());
    EXPECT_TRUE(capture.contains("Must be run on main run loop"));
}

TEST_F(UIUtilsTest, AsyncFormReturnsAfterTheDeferredStep) {
    auto handle = runtime::spawn(runtime::poolExecutor(), windowWillBeVisibleAsync(registry_, settings_));
    // The registration posts its deferred step to the main thread, which this test plays.
    while (!shell_->hasMainWork()) std::this_thread::yield();
    // The task can resume only through the queued step, which has not run yet.
    EXPECT_FALSE(handle.isFinished());
    shell_->runMain();
    // The deferred step merely posts the resumption to the task's executor, so the end of the task
    // still has to be awaited.
    handle.wait();
    EXPECT_TRUE(registry_->hasOpenedWindows());
}

TEST_F(UIUtilsTest, AsyncFormAlsoReturnsWhenTheWindowLeftFirst) {
    auto handle = runtime::spawn(runtime::poolExecutor(), windowWillBeVisibleAsync(registry_, settings_));
    while (!shell_->hasMainWork()) std::this_thread::yield();
    // Removing the window first sends the deferred step down its skipped path, which resumes the
    // task just as the completion would.
    registry_->removeWindow(settings_);
    shell_->runMain();
    handle.wait();
    EXPECT_FALSE(registry_->hasOpenedWindows());
}

TEST(UIUtilsNames, PoliciesAndDescriptions) {
    EXPECT_EQ(policyName(ActivationPolicy::accessory), "accessory");
    EXPECT_EQ(policyName(static_cast<ActivationPolicy>(7)), "unknown(7)");
    EXPECT_EQ(windowDescription(Alert()), "<Alert> - 'Quit?'");
}

TEST(UIUtilsAppearance, DarkOnlyForTheDarkAquaNames) {
    auto shell = std::make_shared<FakeShell>();
    // isDarkMode is static and reads the process-wide shell, so a fixture registry would not do
    // here.
    UIUtils::installShell(shell);
    for (const auto& [name, dark] : std::vector<std::pair<std::string, bool>>{
             {"NSAppearanceNameDarkAqua", true},
             {"NSAppearanceNameAccessibilityHighContrastDarkAqua", true},
             {"NSAppearanceNameVibrantDark", false},
             {"NSAppearanceNameAqua", false}}) {
        shell->appearance = name;
        EXPECT_EQ(UIUtils::isDarkMode(), dark) << name;
    }
    Window window("w");
    // The first call that needs the shared registry, so it is created here over the fake.
    UIUtils::windowWillBeVisibleShared(window);
    EXPECT_TRUE(UIUtils::hasOpenedWindowsShared());
    UIUtils::removeWindowShared(window);
    // Drops both the shell and its registry, so no later test in the process inherits them.
    UIUtils::installShell(nullptr);
}

}  // namespace
}  // namespace tessiva
