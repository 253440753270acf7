/*
 * Checks the restart path from two sides. The watchdog tests spawn the real watchdog binary on a
 * throw-away bundle and judge it by a marker file and its exit status. The lifecycle tests drive
 * AppLifecycleServiceImpl with a recording terminator and a main executor run by hand, so work
 * queued for the main loop waits until run() is called. The last test joins the real manager and
 * the real watchdog by forking a child that plays the application.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/core/lifecycle/AppLifecycle.h"
#include "platform/runtime/Runtime.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A bundle whose main program only leaves a mark, with the real watchdog beside it.
struct FakeBundle {
    // Has to stay ahead of marker, whose initializer reads it: members are initialized in
    // declaration order.
    TempDir dir;
    std::filesystem::path marker = dir / "started";

    explicit FakeBundle(bool withWatchdog) {
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        // The script writes its own pid, so a bundle that has started leaves a file that is not
        // empty, as waitForFile() needs.
        testing::writeFile(bin / "tessiva", "#!/bin/sh\necho \"$$\" > '" + marker.string() + "'\n");
        ::chmod((bin / "tessiva").c_str(), 0755);
        // copy_file takes the permissions along, so the copy can be run without the chmod the
        // script needs.
        if (withWatchdog) std::filesystem::copy_file(WATCHDOG_PATH, bin / "watchdog");
    }
    platform::Bundle bundle() const { return platform::Bundle(dir.path()); }
};

// Plays the running application. The sleeper is a child of the test, so the caller has to end it
// and reap it with waitpid().
pid_t spawnSleeper() {
    const char* args[] = {"/bin/sleep", "30", nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(args), environ), 0);
    return pid;
}

// Until the file has content; the test's time-out bounds the wait.
bool waitForFile(const std::filesystem::path& path) {
    // Existence alone is too early a sign: the shell's redirection creates the file empty before
    // echo fills it.
    while (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) {
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(WatchdogTest, StartsTheBundleAgainOnlyAfterTheWatchedProcessHasEnded) {
    FakeBundle bundle(true);
    const pid_t app = spawnSleeper();
    const std::string pid = std::to_string(app);
    const std::string watchdog = (bundle.dir / "bin" / "watchdog").string();
    const std::string root = bundle.dir.path().string();
    // Program, bundle root, pid to watch, then the null that ends an argument vector. The strings
    // are kept in named variables because the array only points into them.
    const char* args[] = {watchdog.c_str(), root.c_str(), pid.c_str(), nullptr};
    pid_t dog = 0;
    ASSERT_EQ(::posix_spawn(&dog, watchdog.c_str(), nullptr, nullptr, const_cast<char**>(args), environ), 0);
    // Gives a watchdog that does not wait the time to start the bundle and be caught by the next
    // check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(bundle.marker));  // the app still runs
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
    // The waitpid() after the kill matters: an ended child keeps its pid as a zombie until its
    // parent reaps it, so the pid would still appear to exist.
    EXPECT_TRUE(waitForFile(bundle.marker));
    int status = 0;
    ::waitpid(dog, &status, 0);
    // The exit code has a meaning only if the process exited by itself, hence WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Covers text, a negative number, pid 1 and a number with trailing characters. The spawn itself
// succeeds each time, because the program does start; the refusal shows only in exit code 30.
TEST(WatchdogTest, RefusesBadArguments) {
    FakeBundle bundle(true);
    const std::string watchdog = (bundle.dir / "bin" / "watchdog").string();
    const std::string root = bundle.dir.path().string();
    for (const char* badPid : {"abc", "-5", "1", "12x"}) {
        const char* args[] = {watchdog.c_str(), root.c_str(), badPid, nullptr};
        pid_t dog = 0;
        ASSERT_EQ(::posix_spawn(&dog, watchdog.c_str(), nullptr, nullptr, const_cast<char**>(args), environ), 0);
        int status = 0;
        ::waitpid(dog, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 30) << badPid;
    }
}

// Leaves the process running and reports through a promise. A promise takes one value, so a second
// termination request would throw std::future_error.
class RecordingTerminator final : public ApplicationTerminator {
public:
    void terminateApplication() override { terminated.set_value(); }
    std::promise<void> terminated;
};

class RecordingWatchdog final : public WatchdogManager {
public:
    // Keeps a reference, so the journal has to outlive the fake.
    explicit RecordingWatchdog(std::vector<std::string>& j) : journal(j) {}
    void startWatchdog() override { journal.push_back("watchdog"); }
    std::vector<std::string>& journal;
};

TEST(AppLifecycleTest, RestartStartsTheWatchdogBeforeAskingToTerminate) {
    std::vector<std::string> journal;
    auto terminator = std::make_shared<RecordingTerminator>();
    auto main = runtime::makeIoMainExecutor();
    AppLifecycleServiceImpl lifecycle(std::make_shared<RecordingWatchdog>(journal), terminator, main->executor());
    lifecycle.restart();
    EXPECT_EQ(journal, std::vector<std::string>{"watchdog"});
    // get_future() may be called once per promise, so the one future serves both checks.
    auto done = terminator->terminated.get_future();
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);  // not before the main loop runs
    // Queued behind the termination that restart() posted, so run() handles that first and then
    // returns instead of waiting for more work.
    asio::post(main->executor(), [&] { main->stop(); });
    main->run();
    EXPECT_EQ(done.wait_for(0ms), std::future_status::ready);
}

// Uses the real manager on a bundle without a watchdog binary: the failure is logged, and
// restart() still goes on to terminate.
TEST(AppLifecycleTest, AMissingWatchdogTurnsTheRestartIntoAQuit) {
    FakeBundle bundle(false);
    const auto fake = bundle.bundle();
    testing::ScopedLogCapture capture(LogLevel::info);
    auto terminator = std::make_shared<RecordingTerminator>();
    auto main = runtime::makeIoMainExecutor();
    AppLifecycleServiceImpl lifecycle(std::make_shared<WatchdogManagerImpl>(fake), terminator, main->executor());
    lifecycle.restart();
    asio::post(main->executor(), [&] { main->stop(); });
    main->run();
    EXPECT_TRUE(capture.contains("Failed to obtain watchdog path"));
    EXPECT_EQ(terminator->terminated.get_future().wait_for(0ms), std::future_status::ready);
}

TEST(AppLifecycleTest, WatchdogManagerLaunchesTheBundlesWatchdogWithBundleAndPid) {
    FakeBundle bundle(true);
    const auto fake = bundle.bundle();
    testing::ScopedLogCapture capture(LogLevel::info);
    // Run the manager in a child, so "this process" can end and be restarted.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child ends with _exit(), which skips the destructors of objects copied by the fork,
        // such as bundle, and the test runner's exit handlers.
        WatchdogManagerImpl(fake).startWatchdog();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The watchdog was started by the child, not by the test, so its exit status cannot be waited
    // for here; the marker is the evidence.
    EXPECT_TRUE(waitForFile(bundle.marker));
}

}  // namespace
}  // namespace tessiva::app
