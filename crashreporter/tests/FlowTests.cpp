/*
 * Tests the reporter's whole flow on fakes, from the command line to the JSON line and exit
 * status, and then CrashReporter::query alone. ReporterRun wires the parts together and plays the
 * application's life in order: launch, an optional `afterLaunch` step, termination, exit status.
 * Tests set up the fakes first, call the run, and then look at the returned output and at what the
 * fakes recorded. The query tests skip the app and the pipe and look only at the window script and
 * the shell's events.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include "crashreporter/CrashReporterApp.h"
#include "crashreporter/tests/Fakes.h"
#include "testsupport/TempDir.h"

namespace tessiva::crashreporter {
namespace {

using Args = std::vector<std::string>;

const Args kFullArguments = {"/b/bin/tessiva-crashreporter", "-mainAppPath", "/b", "-crashedAppName", "Tessiva",
                             "-componentCrashed", "false", "-windowTitle", "Tessiva crashed", "-email", "me@x.org",
                             "-watchedBid", "com.tessiva.app"};

// One run of the reporter on fakes, with its answer read back from a real pipe.
struct ReporterRun {
    // Order matters: `reporter` is built from `shell`, `loader` and `table`, and `table` from the
    // folder `strings`, so each must be declared after what it uses.
    fakes::Shell shell;
    fakes::Loader loader;
    fakes::Watcher watcher;
    fakes::Log log;
    fakes::Pipe pipe;
    testing::TempDir strings;
    StringsTable table{strings.path(), {}};
    CrashReporter reporter{shell, loader, table};
    CrashReporterApp::Encoder encoder = encodeReply;
    std::function<void()> afterLaunch;
    int status = -1;

    ReporterRun() {
        // Written after `table` was constructed, so the texts expected below depend on the table
        // reading its folder later than that.
        strings.write("strings/en.json",
                      R"({"main_text_app_crashed":"%@ crashed.","main_text_feature_crashed":"Part %@ crashed."})");
    }

    // Good for one call per object: the write end is given away here, and a second call would get
    // -1. The inner block destroys the app and the channel before the pipe is read, since
    // readAll() waits for the write end to close.
    std::string operator()(const Args& arguments) {
        {
            AnswerChannel answer(pipe.takeWriteEnd());
            CrashReporterApp app(arguments, {.shell = shell, .reporter = reporter, .watcher = watcher, .log = log,
                                             .answer = answer, .encoder = encoder});
            app.applicationDidFinishLaunching();
            // Runs between launch and termination, when the reply has been handled but the app
            // still exists.
            if (afterLaunch) afterLaunch();
            app.applicationWillTerminate();
            status = app.exitStatus();
        }
        return pipe.readAll();
    }
};

// The user finds the email from the command line, changes it and adds notes; every choice must
// send both back. `other` has to give the same line as `ignore`. After an answer the end is queued
// through terminateLater(), not asked for through terminate().
TEST(CrashReporterFlowTest, EachChoiceIsAnsweredWithOneLine) {
    struct Case {
        ModalResponse response;
        const char* line;
    };
    const Case cases[] = {
        {ModalResponse::send, R"({"email":"you@x.org","notes":"it \"froze\"\nthen","reset":false,"send":true})"},
        {ModalResponse::reset, R"({"email":"you@x.org","notes":"it \"froze\"\nthen","reset":true,"send":false})"},
        {ModalResponse::ignore, R"({"email":"you@x.org","notes":"it \"froze\"\nthen","reset":false,"send":false})"},
        {ModalResponse::other, R"({"email":"you@x.org","notes":"it \"froze\"\nthen","reset":false,"send":false})"},
    };
    for (const auto& c : cases) {
        ReporterRun run;
        run.loader.script.user = [&](fakes::WindowScript& window) {
            EXPECT_EQ(window.email, "me@x.org");
            window.email = "you@x.org";
            window.notes = "it \"froze\"\nthen";
            return c.response;
        };
        EXPECT_EQ(run(kFullArguments), std::string(c.line) + "\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.shell.endQueued);
        EXPECT_FALSE(run.shell.terminating);
        EXPECT_EQ(run.loader.script.mainText, "Tessiva crashed.");
        EXPECT_EQ(run.loader.script.icon, "/b");
        EXPECT_EQ(run.loader.script.title, "Tessiva crashed");
        EXPECT_EQ(run.watcher.asked, Args{"com.tessiva.app"});
        ASSERT_FALSE(run.log.lines.empty());
        EXPECT_EQ(run.log.lines.front(),
                  "arguments: '/b/bin/tessiva-crashreporter' '-mainAppPath' '/b' '-crashedAppName' 'Tessiva' "
                  "'-componentCrashed' 'false' '-windowTitle' 'Tessiva crashed' '-email' 'me@x.org' "
                  "'-watchedBid' 'com.tessiva.app'");
    }
}

TEST(CrashReporterFlowTest, TheAnswerEndsAsSoonAsItIsWritten) {
    ReporterRun run;
    std::string before;
    ssize_t end = -1;
    run.afterLaunch = [&] {
        // Still running, the reporter has already closed its answer: the parent sees the
        // end of the line without waiting for the window to be torn down.
        ::fcntl(run.pipe.fds[0], F_SETFL, O_NONBLOCK);
        // With O_NONBLOCK this stops at the end of the data whether or not the write end is open.
        // The extra read() tells the two apart: 0 means closed, -1 would mean open but with
        // nothing to read.
        before = run.pipe.readAll();
        char more;
        end = ::read(run.pipe.fds[0], &more, 1);
    };
    run(kFullArguments);
    EXPECT_EQ(before, "{\"email\":\"me@x.org\",\"notes\":\"\",\"reset\":false,\"send\":false}\n");
    EXPECT_EQ(end, 0);
}

TEST(CrashReporterFlowTest, WithoutAWindowTheInitialReplyDropsTheEmail) {
    ReporterRun run;
    run.loader.available = false;
    EXPECT_EQ(run(kFullArguments), "{\"email\":\"\",\"notes\":\"\",\"reset\":false,\"send\":false}\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.shell.endQueued);
}

// The watched program ends while the modal run is still on the stack. The window then returns
// `other`, which elsewhere gives an answer line, so the empty output shows that the reporter
// noticed the end. That is a success, with status 0 and no queued end.
TEST(CrashReporterFlowTest, WatchedAppEndingWhileAskingEndsWithoutAnswer) {
    ReporterRun run;
    run.loader.script.user = [&](fakes::WindowScript&) {
        run.watcher.onEnded();
        // The end stops the modal run.
        EXPECT_TRUE(run.shell.terminating);
        return ModalResponse::other;
    };
    EXPECT_EQ(run(kFullArguments), "");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.shell.endQueued);
    EXPECT_EQ(run.log.lines.back(), "Main app com.tessiva.app exited");
}

TEST(CrashReporterFlowTest, WatchedAppEndingAfterTheAnswerChangesNothing) {
    ReporterRun run;
    run.loader.script.user = [](fakes::WindowScript&) { return ModalResponse::send; };
    // The fake watcher keeps its callback, so it can still fire once the answer is out; only the
    // log may show it.
    run.afterLaunch = [&] { run.watcher.onEnded(); };
    EXPECT_EQ(run(kFullArguments), "{\"email\":\"me@x.org\",\"notes\":\"\",\"reset\":false,\"send\":true}\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log.lines.back(), "Main app com.tessiva.app exited");
}

// In the first run an identifier is given but the watcher returns null, and the user must still be
// asked. In the second no identifier is given, so the watcher must not be asked at all.
TEST(CrashReporterFlowTest, NothingWatchedWhenNoProgramRunsOrNoneIsNamed) {
    ReporterRun run;
    run.watcher.running = false;
    run.loader.script.user = [](fakes::WindowScript&) { return ModalResponse::reset; };
    EXPECT_EQ(run(kFullArguments), "{\"email\":\"me@x.org\",\"notes\":\"\",\"reset\":true,\"send\":false}\n");

    ReporterRun bare;
    EXPECT_EQ(bare({"/bin/r"}), "{\"email\":\"\",\"notes\":\"\",\"reset\":false,\"send\":false}\n");
    EXPECT_TRUE(bare.watcher.asked.empty());
    // Nothing given, nothing changed in the window.
    EXPECT_FALSE(bare.loader.script.mainText || bare.loader.script.icon || bare.loader.script.title);
    EXPECT_EQ(bare.loader.script.shown, 1);
}

// Two ways to fail: an encoder that reports an error, and one whose bytes are not text, as \xc3
// opens a two-byte UTF-8 sequence that has no second byte. Both must leave the pipe empty, give a
// nonzero status and call terminate() at once.
TEST(CrashReporterFlowTest, EncodingFailuresEndAtOnceWithoutOutput) {
    struct Case {
        CrashReporterApp::Encoder encoder;
        const char* logLine;
    };
    const Case cases[] = {
        {[](const CrashReporterUserReply&) { return std::variant<std::string, ReplyError>(ReplyError{"boom"}); },
         "Failed to encode CrashReporterUserReply: boom"},
        {[](const CrashReporterUserReply&) { return std::variant<std::string, ReplyError>(std::string("{\xc3")); },
         "Failed to create string from JSON data"},
    };
    for (const auto& c : cases) {
        ReporterRun run;
        run.encoder = c.encoder;
        EXPECT_EQ(run(kFullArguments), "");
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.shell.terminating);
        EXPECT_EQ(run.log.lines.back(), c.logLine);
    }
}

// The read end is closed before the run, so writing the answer fails with EPIPE. SIGPIPE has to be
// ignored first, or the write would kill the test program; the setting stays for the tests that
// follow in this process. Storing -1 keeps Pipe from closing the descriptor again.
TEST(CrashReporterFlowTest, AParentThatStoppedReadingEndsTheRunQuietly) {
    ::signal(SIGPIPE, SIG_IGN);
    ReporterRun run;
    ::close(std::exchange(run.pipe.fds[0], -1));
    run(kFullArguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.shell.endQueued);
}

// The name is put in once and not searched again: "<b>%@</b>" in "%@ crashed." gives "<b>%@</b>
// crashed.", with its own %@ left as it is. Without a name the main text is not set, so the
// script's value stays empty.
TEST(CrashReportQueryTest, MainTextFollowsTheCrashedProgram) {
    struct Case {
        std::optional<std::string> name;
        bool component;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"X", false, "X crashed."},
        {"X", true, "Part X crashed."},
        {"<b>%@</b>", false, "<b>%@</b> crashed."},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        ReporterRun run;
        run.reporter.query({.crashedAppName = c.name, .isComponentCrashed = c.component});
        EXPECT_EQ(run.loader.script.mainText, c.text);
    }
}

// Compares the exact order of shell calls. In "switched and back" the policy goes from accessory
// to regular, with a spin of 0.3 s before and after activating; once the window is done come 0.6 s
// and the way back, which a remaining "_NSPopover" does not prevent. In "a window stays" the
// visible "GtkWindow" keeps the policy regular.
TEST(CrashReportQueryTest, ActivationPolicy) {
    using P = ActivationPolicy;
    struct Case {
        const char* name;
        bool setAppToRegular;
        P before;
        std::vector<std::string> windowsLeft;
        bool changedWhileUp;
        std::vector<std::string> events;
        P after;
    };
    const Case cases[] = {
        {"not asked", false, P::accessory, {}, false, {"activate", "spin 3"}, P::accessory},
        {"already regular", true, P::regular, {}, false, {"activate", "spin 3"}, P::regular},
        {"switched and back", true, P::accessory, {"_NSPopover"}, false,
         {"policy regular", "spin 3", "activate", "spin 3", "spin 6", "policy other"}, P::accessory},
        {"a window stays", true, P::prohibited, {"_Hidden", "GtkWindow"}, false,
         {"policy regular", "spin 3", "activate", "spin 3", "spin 6"}, P::regular},
        {"changed meanwhile", true, P::accessory, {}, true,
         {"policy regular", "spin 3", "activate", "spin 3", "policy other"}, P::accessory},
    };
    for (const auto& c : cases) {
        ReporterRun run;
        run.shell.policy = c.before;
        run.shell.visibleWindows = c.windowsLeft;
        run.loader.script.user = [&](fakes::WindowScript&) {
            // This call itself records the "policy other" of the last case. No "spin 6" follows
            // it, so the reporter must leave a policy alone that someone else changed while the
            // window was up.
            if (c.changedWhileUp) run.shell.setActivationPolicy(P::accessory);
            return ModalResponse::send;
        };
        run.reporter.query({.setAppToRegular = c.setAppToRegular});
        EXPECT_EQ(run.shell.events, c.events) << c.name;
        EXPECT_EQ(run.shell.policy, c.after) << c.name;
    }
}

}  // namespace
}  // namespace tessiva::crashreporter
