// The quit flow: the quit option against the source of the request, the attempt, the
// windows left open and the alert's answer.
#include <gtest/gtest.h>

#include "app/delegate/tests/DelegateFakes.h"

namespace tessiva::app::testing {
namespace {

// These follow the button order of the alert: the first button keeps the app running, the second
// quits.
constexpr int kRunInBackground = kAlertFirstButtonReturn;
constexpr int kQuit = kAlertSecondButtonReturn;
const char* kAlert = "alert terminate_app_alert_message_text";
const char* kAlertWithBox = "alert terminate_app_alert_message_text +suppression";

// One row gives the state before the quit request, the answer lined up for the alert, and what
// must be seen afterwards.
struct Case {
    const char* name;
    // The rows use 0 to ask, 1 to quit without asking and 2 to keep running. A remembered answer
    // moves 0 to 1 or 2.
    int64_t quitOption;
    bool fromMenu;
    bool laterAttempt;  // an earlier attempt of this process was answered "run in background"
    bool onboardingVisible;
    std::optional<AppAlertAnswer> answer;
    const char* alertShown;  // null: no alert
    bool terminates;
    int64_t optionAfter;
};

// Take "ask, quit, remember": option 0 from the menu shows the alert with its box, the second
// button stops the loop, and the checked box turns the stored option into 1. With the first button
// instead, the loop goes on and the option becomes 2.
const Case kCases[] = {
    {"signal quits at once", 0, false, false, false, std::nullopt, nullptr, true, 0},
    {"signal ignores keep running", 2, false, false, false, std::nullopt, nullptr, true, 2},
    {"quit option 1 quits without asking", 1, true, false, false, std::nullopt, nullptr, true, 1},
    {"ask, quit", 0, true, false, false, AppAlertAnswer{kQuit, false}, kAlertWithBox, true, 0},
    {"ask, quit, remember", 0, true, false, false, AppAlertAnswer{kQuit, true}, kAlertWithBox, true, 1},
    {"ask, run in background", 0, true, false, false, AppAlertAnswer{kRunInBackground, false}, kAlertWithBox, false, 0},
    {"ask, run in background, remember", 0, true, false, false, AppAlertAnswer{kRunInBackground, true}, kAlertWithBox, false,
     2},
    {"ask, later attempt asks again", 0, true, true, false, AppAlertAnswer{kQuit, false}, kAlertWithBox, true, 0},
    {"keep running, first attempt, window left", 2, true, false, true, std::nullopt, nullptr, false, 2},
    {"keep running, first attempt, nothing left", 2, true, false, false, AppAlertAnswer{kQuit, false}, kAlert, true, 2},
    {"keep running, later attempt", 2, true, true, true, AppAlertAnswer{kRunInBackground, false}, kAlert, false, 2},
    // The box is not offered with "keep running": a stray checked state changes nothing.
    {"keep running, box not offered", 2, true, true, false, AppAlertAnswer{kQuit, true}, kAlert, true, 2},
};

class QuitFlowTest : public ::testing::TestWithParam<Case> {};

TEST_P(QuitFlowTest, FollowsTheQuitOption) {
    const Case& c = GetParam();
    DelegateRig rig("delegate-quit");
    // A first run terminates at once, whatever the option, so it has to be ruled out before the
    // table means anything.
    rig.settings->setFirstRun(false);
    rig.settings->setQuitOption(c.quitOption);
    rig.make();
    rig.windows->preload(ModuleId::tray);
    rig.windows->show(ModuleId::settings);
    if (c.onboardingVisible) rig.windows->show(ModuleId::onboarding);
    // The later attempt is reached by really making a first one, which leaves firstExitTry()
    // false.
    if (c.laterAttempt) {
        rig.shell->answers.push_back({kRunInBackground, false});
        rig.delegate->quitFromMenu();
        rig.runUntilIdle();
        ASSERT_FALSE(rig.delegate->firstExitTry());
        // With "keep running" and onboarding open, the first attempt shows no alert and leaves its
        // answer unused. Without this, the attempt under test would take that leftover instead of
        // the row's own answer.
        rig.shell->answers.clear();
    }
    // Set-up and any earlier attempt write to the same journal, so it is emptied to leave just the
    // entries of the request under test.
    rig.journal.clear();
    if (c.answer) rig.shell->answers.push_back(*c.answer);

    if (c.fromMenu) {
        rig.delegate->quitFromMenu();
    } else {
        rig.delegate->terminate();
    }
    rig.runUntilIdle();

    // Matching on the bare prefix catches an alert with any key, so rows that expect none fail on
    // an unrelated alert too.
    const bool alerted = std::any_of(rig.journal.begin(), rig.journal.end(),
                                     [](const std::string& e) { return e.starts_with("alert "); });
    if (c.alertShown) {
        EXPECT_TRUE(rig.has(c.alertShown)) << "journal starts with " << (rig.journal.empty() ? "" : rig.journal[0]);
        EXPECT_FALSE(rig.shell->answers.size()) << "the alert was answered";
        EXPECT_FALSE(rig.windows->isVisible(ModuleId::settings)) << "settings hidden once answered";
    } else {
        EXPECT_FALSE(alerted);
    }
    if (c.fromMenu) EXPECT_TRUE(rig.has("hide tray")) << "the tray is hidden first";
    // The count is exact: a second stop is as wrong as a missing one.
    EXPECT_EQ(rig.count("stop loop"), c.terminates ? 1u : 0u);
    EXPECT_EQ(rig.settings->quitOption(), c.optionAfter);
}

INSTANTIATE_TEST_SUITE_P(Matrix, QuitFlowTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in these names, so "ask, quit"
    // becomes "ask__quit". Two rows must not end up with the same name after this.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(QuitFlow, AFirstRunOrProtectionOffTerminatesAtOnce) {
    struct Setup {
        bool firstRun, protection;
    };
    // Each setup has just one reason to skip the question: the first is a first run with
    // protection on, the second a later run with protection off. Option 0 would otherwise ask.
    for (const Setup& s : {Setup{true, true}, Setup{false, false}}) {
        DelegateRig rig("delegate-quit-at-once");
        rig.settings->setFirstRun(s.firstRun);
        rig.settings->setQuitOption(0);
        rig.protection->enabled = s.protection;
        rig.make();
        EXPECT_EQ(rig.delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
        rig.delegate->quitFromMenu();
        rig.runUntilIdle();
        // Comparing the whole journal also proves that no alert was shown and no tray was hidden
        // on the way.
        EXPECT_EQ(rig.journal, Journal{"stop loop"});
    }
}

TEST(QuitFlow, TheMenuRequestIsCancelledWhileTheFlowAsks) {
    DelegateRig rig("delegate-quit-cancel");
    rig.settings->setFirstRun(false);
    rig.make();
    rig.shell->answers.push_back({kQuit, false});
    // The call returns before the alert is answered; the flow goes on when the loop runs, and then
    // ends the app by itself.
    rig.delegate->quitFromMenu();
    EXPECT_FALSE(rig.has("stop loop")) << "the first answer is cancel; the flow decides";
    rig.runUntilIdle();
    EXPECT_TRUE(rig.delegate->readyToTerminate());
    EXPECT_EQ(rig.count("stop loop"), 1u);
}

}  // namespace
}  // namespace tessiva::app::testing
