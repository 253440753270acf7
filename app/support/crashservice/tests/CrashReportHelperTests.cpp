/*
 * Exercises the launcher and the helper with real child processes. In most tests the reporter is a
 * shell script that records its arguments and prints a prepared answer, so both directions of the
 * exchange can be checked; the last test uses the built reporter and a child that really crashes.
 * HelperTest replaces the main thread with a queue that moves only in drainMain, which lets a test
 * choose whether a reset or the first send-all finishes first. Preferences live in a temporary
 * directory and time comes from a manual clock.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/support/crashservice/CrashReportHelper.h"
#include "platform/runtime/ManualClock.h"
#include "shared/strings/Sha1.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "app/support/crash/tests/LoopbackCrashService.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// Splits at newlines and keeps empty lines, which stand for empty arguments:
// "-email\n\n-watchedBid\n" gives "-email", "" and "-watchedBid". The final newline adds no extra
// entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A bundle whose crash reporter is a script: it records its arguments and prints the
// prepared answer.
class FakeBundle {
public:
    // printf repeats its format for each argument, so every one gets its own line in args.txt, and
    // the quoted "$@" keeps spaces and empty arguments intact. The file is overwritten on each run
    // and so shows the latest call only. The answer is read from answer.json at run time, which
    // lets a test change it between calls.
    explicit FakeBundle(const std::string& answer) {
        std::filesystem::create_directories(dir.path() / "bin");
        dir.write("answer.json", answer);
        const auto script = dir.path() / "bin" / "tessiva-crashreporter";
        // It also says its arguments on standard error, as a chatty reporter might.
        testing::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir.path() / "args.txt").string() +
                                       "\"\nprintf 'reporter: %s\\n' \"$@\" >&2\ncat \"" +
                                       (dir.path() / "answer.json").string() + "\"\n");
        ::chmod(script.c_str(), 0700);
    }
    std::string path() const { return dir.path().string(); }
    std::vector<std::string> arguments() const { return lines(dir.read("args.txt")); }
    testing::TempDir dir;
};

// One choice of optional values, with the arguments expected after the six fixed ones in tail.
struct ArgumentsCase {
    std::optional<std::string> title, email, watched;
    std::vector<std::string> tail;
};

TEST(CrashReporterLauncherTest, TheReporterSeesItsArgumentsInOrder) {
    // The unknown key "extra" must not make the decoding fail.
    FakeBundle bundle(R"({"send":true,"extra":1,"reset":false,"notes":"n","email":"e"})");
    const std::vector<ArgumentsCase> cases{
        {std::nullopt, std::nullopt, std::nullopt, {}},
        {"Title", std::nullopt, std::nullopt, {"-windowTitle", "Title"}},
        {std::nullopt, "me@example.org", std::nullopt, {"-email", "me@example.org"}},
        {"Title", "", "com.brakvel.safari.Brakvel",
         {"-windowTitle", "Title", "-email", "", "-watchedBid", "com.brakvel.safari.Brakvel"}},
    };
    testing::ScopedLogCapture capture;
    for (const auto& c : cases) {
        const auto reply = CrashReporterLauncher::callCrashReporter(bundle.path(), "Tessiva", true, c.title, c.email,
                                                                    c.watched);
        // The fields are in the order e-mail, notes, reset, send, so this is the prepared answer
        // with reset false and send true.
        EXPECT_EQ(reply, (UserReply{"e", "n", false, true}));
        std::vector<std::string> expected{"-mainAppPath",      bundle.path(), "-crashedAppName", "Tessiva",
                                          "-componentCrashed", "true"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(bundle.arguments(), expected);
    }
    // The e-mail address reaches the reporter but never the product log.
    EXPECT_TRUE(capture.contains("tessiva-crashreporter (arguments not logged)"));
    EXPECT_FALSE(capture.contains("me@example.org"));
    // The script repeats its arguments on standard error with this prefix, so finding it would
    // mean the reporter's output had reached the log.
    EXPECT_FALSE(capture.contains("reporter: "));
}

TEST(CrashReporterLauncherTest, BadAnswersAndAMissingProgramGiveTheDefault) {
    testing::ScopedLogCapture capture;
    // No output at all, a string where a boolean is needed, and text that is not JSON: each has to
    // end in the default reply.
    for (const char* answer : {"", "{\"send\":\"true\",\"reset\":false,\"notes\":\"\",\"email\":\"\"}", "not json"}) {
        FakeBundle bundle(answer);
        EXPECT_EQ(CrashReporterLauncher::callCrashReporter(bundle.path(), "Tessiva", false, {}, {}, {}), UserReply{});
    }
    EXPECT_TRUE(capture.contains("Failed to decode output from Brakvel Crash Reporter"));
    testing::TempDir empty;
    // Returns at once: nothing holds the answer pipe open.
    EXPECT_EQ(CrashReporterLauncher::callCrashReporter(empty.path().string(), "Tessiva", false, {}, {}, {}), UserReply{});
    EXPECT_TRUE(capture.contains("can not be executed"));
}

// Stands in for the reset service: it counts the calls and answers with the fixed choice, true for
// confirmed and false for declined.
class FakeReset final : public AppResetService {
public:
    explicit FakeReset(bool confirms) : confirms_(confirms) {}
    runtime::Task<bool> resetApp(bool) override {
        ++calls;
        co_return confirms_;
    }
    std::atomic<int> calls{0};

private:
    bool confirms_;
};

class HelperTest : public ::testing::Test {
protected:
    // Waits here because the fixture's queue, mutex and clock are destroyed right after TearDown.
    void TearDown() override { crash::CrashClient::waitUntilIdle(); }
    std::unique_ptr<CrashReportHelperImpl> makeHelper(const std::string& bundlePath, bool resetConfirms = false) {
        reset = std::make_shared<FakeReset>(resetConfirms);
        CrashReportHelperImpl::Dependencies deps;
        deps.appMetadata = metadata;
        deps.appResetService = reset;
        deps.defaults = defaults;
        deps.clock = clock;
        // Tests call shouldSend on their own thread, so the work can run in place. Queueing it
        // would leave the reply unfilled when shouldSend reads it.
        deps.mainSync = [](std::function<void()> work) { work(); };
        deps.mainAsync = [this](std::function<void()> work) {
            std::lock_guard lock(mutex);
            mainQueue.push_back(std::move(work));
        };
        // Blocks until the reset has answered, so its callback runs before shouldSend returns.
        // After a declined reset the flag is nevertheless still set, because clearing it goes
        // through mainAsync and waits for drainMain.
        deps.runReset = [](std::shared_ptr<AppResetService> service, std::function<void(bool)> done) {
            done(runtime::blockOn(runtime::poolExecutor(), service->resetApp(true)));
        };
        deps.bundlePath = bundlePath;
        deps.componentName = "Tessiva component";
        deps.windowTitle = "Tessiva Crash Reporter";
        auto helper = std::make_unique<CrashReportHelperImpl>(std::move(deps));
        helper->setOnEndStart([this] { ++endStarts; });
        return helper;
    }
    void drainMain() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock and run without it, since the work may queue more through
            // mainAsync. Anything added meanwhile stays for the next drain.
            work.swap(mainQueue);
        }
        for (auto& w : work) w();
    }

    testing::TempDir prefs;
    // The member order matters: defaults is built on the directory in prefs, and metadata on
    // defaults.
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", prefs.path());
    std::shared_ptr<UserDefaultsNoCrashesDate> metadata = std::make_shared<UserDefaultsNoCrashesDate>(defaults);
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<FakeReset> reset;
    std::mutex mutex;
    std::vector<std::function<void()>> mainQueue;
    int endStarts = 0;
};

TEST_F(HelperTest, SendAddsTheNotesAndTheEmailHash) {
    FakeBundle bundle(R"({"email":"me@example.org","notes":"it froze","reset":false,"send":true})");
    // Stored beforehand to show both uses of the key: the reporter is given this address, and the
    // one in its answer then replaces it.
    defaults->set("feedbackEmail", "old@example.org");
    auto helper = makeHelper(bundle.path());
    // Preferences start empty, so this date can only come from the helper's constructor.
    EXPECT_TRUE(metadata->rateUsNoCrashesDate());
    CrashEvent event;
    event.eventId = "x";
    // This tag makes the event a component crash, so the reporter is given componentName and not
    // "Tessiva".
    event.tags = std::map<std::string, std::string>{{"component", "com.brakvel.safari.Brakvel.Extension"}};
    EXPECT_TRUE(helper->shouldSend(event));
    EXPECT_EQ(event.extra->at("Comment"), "it froze");
    EXPECT_EQ(event.tag("email_hash"), sha1("me@example.org"));
    EXPECT_EQ(defaults->stringForKey("feedbackEmail"), "me@example.org");
    const std::vector<std::string> expected{"-mainAppPath", bundle.path(), "-crashedAppName", "Tessiva component",
                                            "-componentCrashed", "false", "-windowTitle", "Tessiva Crash Reporter",
                                            "-email", "old@example.org", "-watchedBid", "com.brakvel.safari.Brakvel"};
    EXPECT_EQ(bundle.arguments(), expected);
}

TEST_F(HelperTest, IgnoreStoresTheEmailAndDropsTheEvent) {
    FakeBundle bundle(R"({"email":"me@example.org","notes":"","reset":false,"send":false})");
    auto helper = makeHelper(bundle.path());
    CrashEvent event;
    EXPECT_FALSE(helper->shouldSend(event));
    EXPECT_FALSE(event.extra);
    EXPECT_EQ(defaults->stringForKey("feedbackEmail"), "me@example.org");
    // Index 3 is the value after "-crashedAppName". The event has no component tag, so the main
    // application's name is used.
    EXPECT_EQ(bundle.arguments().at(3), "Tessiva");
    // Title and watched identifier, but no stored e-mail: no "-email".
    const auto args = bundle.arguments();
    // Six fixed arguments, two for the title and two for the watched identifier.
    EXPECT_EQ(args.size(), 10u);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-email"), 0);
}

TEST_F(HelperTest, ADeclinedResetContinuesStartUpOnceAndAsksAgainLater) {
    FakeBundle bundle(R"({"email":"","notes":"","reset":true,"send":false})");
    auto helper = makeHelper(bundle.path(), false);
    CrashEvent event;
    EXPECT_FALSE(helper->shouldSend(event));
    EXPECT_EQ(reset->calls, 1);
    EXPECT_TRUE(helper->isResetingAtStartUp());
    // The queue now holds the declined reset's work, then this check. The first clears the flag
    // and ends start-up; the second finds the flag clear and calls callOnEndStart again, where
    // startEnded_ stops it. Hence one call, not two.
    helper->startCompleted();  // the first send-all ends while the reset is pending
    drainMain();
    EXPECT_EQ(endStarts, 1);
    EXPECT_FALSE(helper->isResetingAtStartUp());
    EXPECT_FALSE(defaults->stringForKey("feedbackEmail"));
    // Same helper, new answer: with the flag cleared, the next event is put to the user again and
    // may be sent.
    testing::writeFile(bundle.dir / "answer.json", R"({"email":"","notes":"","reset":false,"send":true})");
    EXPECT_TRUE(helper->shouldSend(event));
}

TEST_F(HelperTest, AConfirmedResetDropsFurtherEventsAndHoldsStartUp) {
    FakeBundle bundle(R"({"email":"","notes":"","reset":true,"send":false})");
    auto helper = makeHelper(bundle.path(), true);
    CrashEvent event;
    EXPECT_FALSE(helper->shouldSend(event));
    // With the record of the first question gone, the file can come back only if the script runs
    // again.
    std::filesystem::remove(bundle.dir / "args.txt");
    EXPECT_FALSE(helper->shouldSend(event));
    EXPECT_FALSE(std::filesystem::exists(bundle.dir / "args.txt"));  // not asked
    helper->startCompleted();
    drainMain();
    // The queued check did run, but the confirmed reset keeps the flag set, so it did not end
    // start-up.
    EXPECT_EQ(endStarts, 0);
}

// Start-up goes on when the service is unset or cannot be reached.
TEST_F(HelperTest, StartUpCompletesWithTheServiceUnsetOrUnreachable) {
    FakeBundle bundle(R"({"email":"","notes":"","reset":false,"send":true})");
    CrashReportUtilities::setEnvironment({clock, [](std::function<void()> work) { work(); }, nullptr, ""});
    for (const auto& service : {std::optional<CrashServiceSettings>{},
                                std::optional<CrashServiceSettings>{{"http://127.0.0.1:9/store", "k"}}}) {
        testing::TempDir cache;
        auto helper = makeHelper(bundle.path());
        // Replaces the counter set by makeHelper. A promise takes a value only once, so a second
        // end of start-up would throw.
        std::promise<void> ended;
        helper->setOnEndStart([&] { ended.set_value(); });
        const auto folder = std::filesystem::path(CrashReportUtilities::reportsFolderPath(cache.path().string()));
        std::filesystem::create_directories(folder);
        // Leaves one stored report, so that the start has something to deal with in both cases.
        testing::writeFile(folder / "abc.json", R"({"event_id":"abc"})");
        helper->start({service, {}, cache.path().string(), "APPID"});
        clock->runDue();
        // The callback that fulfils the promise runs only inside drainMain, so a plain wait on the
        // future would never return. The loop polls without waiting and drains between polls.
        auto future = ended.get_future();
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) drainMain();
        CrashReportUtilities::setEnvironment({clock, [](std::function<void()> work) { work(); }, nullptr, ""});
    }
    // The environment is shared beyond this test, so the default is put back and the fixture's
    // clock is not left in it.
    CrashReportUtilities::setEnvironment({});
}

using Service = testing::LoopbackCrashService;

// Starts the child program that crashes with a segmentation fault under the given component
// identifier, and returns the raw wait status, to be read with macros such as WIFSIGNALED.
int crashChild(const std::filesystem::path& cache) {
    std::vector<std::string> args{CRASH_CHILD_PATH, cache.string(), "segv", "com.brakvel.safari.Brakvel.Extension"};
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Keeps AddressSanitizer from handling SIGSEGV itself, so that the crash reporting can catch
    // it and the child still dies of the signal. This is the child's whole environment; nothing is
    // inherited.
    std::string asan = "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
    char* envp[] = {asan.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, CRASH_CHILD_PATH, nullptr, nullptr, argv.data(), envp), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A real crash: the child dies of SIGSEGV, its report waits in the store, the main
// application's start asks the user through the real crash reporter program (which,
// without a display, answers "ignore" at once), and the report is deleted unsent.
TEST_F(HelperTest, ARealCrashReachesTheRealCrashReporter) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    testing::TempDir cache;
    const int status = crashChild(cache.path());
    // The rest needs the report this crash leaves behind, so the test stops here if the child
    // ended in another way.
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto folder = std::filesystem::path(CrashReportUtilities::reportsFolderPath(cache.path().string()));
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    Service service;
    CrashReportUtilities::setEnvironment({clock, [](std::function<void()> work) { work(); }, nullptr, ""});
    testing::ScopedLogCapture capture;
    auto helper = makeHelper(TEST_BUNDLE_DIR);
    std::promise<void> ended;
    helper->setOnEndStart([&] { ended.set_value(); });
    // The service is reachable, so an empty list of bodies at the end shows that the answer, not a
    // failed connection, held the report back.
    helper->start({CrashServiceSettings{service.url(), "k"}, {}, cache.path().string(), "APPID"});
    clock->runDue();
    auto future = ended.get_future();
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) drainMain();
    CrashReportUtilities::setEnvironment({});

    EXPECT_TRUE(capture.contains("Running " TEST_BUNDLE_DIR "/bin/tessiva-crashreporter (arguments not logged)"));
    EXPECT_TRUE(capture.contains("/bin/tessiva-crashreporter (pid: "));
    // The service may fill bodies from another thread, so they are read under its mutex.
    std::lock_guard lock(service.mutex);
    EXPECT_TRUE(service.bodies.empty());
    // The folder held one report before the start. An event the user ignores is removed, not kept
    // for the next launch.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 0);
}

}  // namespace
}  // namespace tessiva::app
