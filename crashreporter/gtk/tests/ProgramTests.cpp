/*
 * Runs the built reporter as a child process and checks what its parent would see: the bytes on
 * the output pipe and the exit status. Two tests take the display variables away, while the other
 * two need a real X display, where the window is found by its title. Each window test uses a title
 * of its own, so that its search does not hit the other's window.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crashreporter/gtk/tests/ChildProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/VisibleWindow.h"

namespace tessiva::crashreporter {
namespace {

using guitest::Child;
using guitest::runCommand;
using guitest::spawn;

constexpr const char* kDefaultLine = "{\"email\":\"\",\"notes\":\"\",\"reset\":false,\"send\":false}\n";

// Waits until a window with exactly this title is on screen; its X window id.
std::string waitForWindow(const std::string& title) {
    // The title ends up in a regular expression between single quotes, so it must hold no quote or
    // pattern character. The anchors keep longer titles from matching.
    return tessiva::testing::waitForVisibleWindow("--name '^" + title + "$'");
}

TEST(CrashReporterProgramTest, WithoutADisplayTheDefaultLineAtOnce) {
    Child child = spawn({REPORTER_PROGRAM, "-mainAppPath", TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva",
                         "-componentCrashed", "false", "-email", "me@x.org"},
                        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(child.readToEnd(), kDefaultLine);
    EXPECT_EQ(child.wait(), 0);
}

TEST(CrashReporterProgramTest, WithStandardOutputClosedItSaysSoAndFails) {
    // Standard error goes to the test's pipe; standard output is closed.
    Child child = spawn({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >&-", REPORTER_PROGRAM, "-mainAppPath",
                         TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva", "-componentCrashed", "false"},
                        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(child.readToEnd(),
              "tessiva-crashreporter: standard output is closed; the answer cannot reach the caller\n");
    EXPECT_EQ(child.wait(), 2);
}

TEST(CrashReporterProgramTest, TypedNotesAndAltSSendTheExactLine) {
    Child child = spawn({REPORTER_PROGRAM, "-mainAppPath", TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva",
                         "-componentCrashed", "false", "-windowTitle", "Crash report one", "-email", "me@x.org"});
    const std::string window = waitForWindow("Crash report one");

    // xdotool types into whatever has the focus; --sync holds the test until the focus has moved.
    runCommand({"xdotool", "windowfocus", "--sync", window});
    runCommand({"xdotool", "type", "--delay", "5", "It froze / \"twice\""});
    runCommand({"xdotool", "key", "alt+s"});
    const std::string answer = child.readToEnd();
    EXPECT_EQ(answer, R"({"email":"me@x.org","notes":"It froze \/ \"twice\"","reset":false,"send":true})"
                      "\n");
    EXPECT_EQ(child.wait(), 0);
}

TEST(CrashReporterProgramTest, TheMainProgramEndingWhileAskingEndsWithoutAnswer) {
    tessiva::testing::TempDir dir;
    // The holder gets this folder itself, the reporter only its parent as XDG_RUNTIME_DIR; both
    // must arrive at the same place.
    const auto runtime = dir / "tessiva";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    Child holder = spawn({LOCK_HOLDER, runtime.string(), "com.tessiva.test"});
    char held[5] = {};
    // Blocks until the holder has its claim, so the reporter starts while the watched program
    // counts as running.
    ASSERT_EQ(::read(holder.out, held, 4), 4);

    Child child = spawn({REPORTER_PROGRAM, "-mainAppPath", TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva",
                         "-componentCrashed", "true", "-windowTitle", "Crash report two", "-watchedBid",
                         "com.tessiva.test"},
                        {{"XDG_RUNTIME_DIR", dir.path().string()}});
    waitForWindow("Crash report two");
    ::kill(holder.pid, SIGKILL);
    holder.wait();
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace tessiva::crashreporter
