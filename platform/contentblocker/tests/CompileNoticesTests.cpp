/*
 * Drives CompileNotices directly, with made-up durations and a manual clock, so no compile or
 * worker runs. One object is filled with a finished, a forgotten and a running notice, and its
 * exact texts are checked. More objects over the same path then stand for later starts, first with
 * the file as written, then with it damaged.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/contentblocker/CompileNotices.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// What a blocker's row says of its last compile comes back after a restart, also for a
// blocker that had no rules before; a search under way does not (no search outlives the
// program), nor does a forgotten notice; a damaged file says nothing and is logged.
TEST(CompileNoticesTest, WhatARowSaysOfTheLastCompileComesBackAfterARestart) {
    tessiva::testing::TempDir dir;
    const auto clock = std::make_shared<runtime::ManualClock>();
    const auto file = dir / "compile-notices.json";
    CompileNotices notices(file, clock);
    CompileNotices::Waited ranOut;
    ranOut.end = CompileNotices::Waited::End::ranOut;
    ranOut.searchLimit = minutes(30);
    ranOut.stoppedAfter = minutes(12);
    // The odd 40 seconds show the rounding: 30:40 is told as 31 minutes, and the whole wait, 12:00
    // + 30:40 = 42:40, as 43.
    ranOut.searching = minutes(30) + seconds(40);
    ranOut.uncleared = 12345;
    ranOut.hasPrevious = false;
    notices.waited("first", ranOut);
    // The quotes inside this name must survive being written to the file and read back.
    notices.leftOut("first", {"the user rule \"/a[ab]$/\""});
    notices.waited("second", CompileNotices::Waited{});
    notices.forget("second");
    const auto began = clock->now();
    notices.waiting("third", CompileNotices::Waiting{began, began + minutes(34), minutes(2), 0, true});
    // Of the 34 minutes, 30:50 remain, which the text rounds up to 31; the total stays 34.
    clock->advance(minutes(3) + seconds(10));

    const std::string first =
        "WebKit is stuck on a rule of this blocker, and looking for it did not end within its 30 minutes: the blocker "
        "has none of these rules until they compile. The whole wait took 43 minutes (the compile was stopped after 12 "
        "minutes, the search took 31 minutes). 12,345 rules are still to be cleared; the next change of the blocker's "
        "rules looks among them first. Found so far, to be left out of its next compile: the user rule \"/a[ab]$/\".";
    EXPECT_EQ(notices.text("first"), first);
    EXPECT_EQ(notices.text("third"),
              "WebKit is stuck on a rule of this blocker: its compile was stopped after 2 minutes; looking for the rule "
              "and compiling the rest take at most 31 minutes more, 34 minutes in all. The blocker keeps its previous "
              "rules meanwhile.");

    // `notices` is still alive here, so its destructor cannot be what wrote the file.
    CompileNotices restarted(file, clock);
    EXPECT_EQ(restarted.text("first"), first);
    EXPECT_EQ(restarted.text("second"), "");
    EXPECT_EQ(restarted.text("third"), "");

    dir.write("compile-notices.json", "{\"first\": ");
    // The capture must exist before the next object reads the damaged file, or its error would be
    // missed.
    tessiva::testing::ScopedLogCapture log;
    EXPECT_EQ(CompileNotices(file, clock).text("first"), "");
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blockers: ignoring the damaged " + file.string()));
}

}  // namespace
}  // namespace tessiva::platform
