/*
 * Pins down the alert factories and the cleaning of error texts. The tables compare whole keys and
 * whole strings, because button order and exact spacing are what callers and users see. Since the
 * code that shows an alert answers by button position, a swap of two keys would change what a
 * press does.
 */
#include <gtest/gtest.h>

#include "app/core/lifecycle/AppAlert.h"

namespace tessiva::app {
namespace {

// One expected alert; name only labels a failure through SCOPED_TRACE.
struct FactoryCase {
    const char* name;
    AppAlertSpec spec;
    const char* message;
    const char* informative;
    const char* first;
    const char* second;
};

TEST(AppAlertSpecTest, FactoriesUseTheirKeysAndButtonsInOrder) {
    const FactoryCase cases[] = {
        {"reset", AppAlertSpec::resetSettings(), "reset_settings_message", "reseting_settings_request", "close_button",
         "reset_setting_button"},
        {"restart", AppAlertSpec::restartRequest(), "restarting_request_message_title",
         "restarting_request_message_text", "restart_button", "restarting_request_quit"},
        {"load failure", AppAlertSpec::webViewFailure("settings", "boom"), "webview_load_failure_message_title",
         "webview_load_failure_message_text", "report_issue_button", "restart_button"},
        {"integrity", AppAlertSpec::webUIIntegrityFailure(), "webui_integrity_failure_message_title",
         "webui_integrity_failure_message_text", "terminate_app_alert_button_title_quit", ""},
        {"quit", AppAlertSpec::terminate(0), "terminate_app_alert_message_text",
         "terminate_app_alert_informative_text", "terminate_app_alert_button_title_run_in_background",
         "terminate_app_alert_button_title_quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The struct's default style is warning, so this catches a factory that doesn't set its
        // own.
        EXPECT_EQ(c.spec.style, AppAlertSpec::Style::critical);
        EXPECT_EQ(c.spec.messageKey, c.message);
        EXPECT_EQ(c.spec.informativeKey, c.informative);
        EXPECT_EQ(c.spec.firstButtonKey, c.first);
        EXPECT_EQ(c.spec.secondButtonKey, c.second);
    }
}

TEST(AppAlertSpecTest, QuitCheckBoxOnlyWhileTheStoredOptionStillAsks) {
    const struct {
        int64_t quitOption;
        bool checkBox;
    } cases[] = {{0, true}, {1, false}, {2, false}, {7, true}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quitOption);
        const auto spec = AppAlertSpec::terminate(c.quitOption);
        EXPECT_EQ(spec.suppressionKey, c.checkBox ? "terminate_app_alert_suppression_button_title" : "");
    }
    EXPECT_TRUE(AppAlertSpec::resetSettings().suppressionKey.empty());
}

TEST(AppAlertSpecTest, LoadFailureDetailCarriesModuleAndCleanedError) {
    const auto spec = AppAlertSpec::webViewFailure("tray", "  first line\r\nsecond\n");
    // The leading spaces and the final line break are trimmed, while "\r\n" in the middle turns
    // into two spaces.
    EXPECT_EQ(spec.informativeSuffix, " [module=tray, error=first line  second]");
}

TEST(AppAlertSpecTest, CleanedErrorTextCutsLongTextsAndJoinsLines) {
    const std::string twoHundred(200, 'd');
    const std::string accented = [] {
        std::string s;
        // Each letter takes two bytes, so the text is 250 characters in 500 bytes. The expected
        // cut at byte 400 therefore falls after exactly 200 whole letters.
        for (int i = 0; i < 250; ++i) s += "é";
        return s;
    }();
    // The lengths sit on the boundary: 200 stays whole and 201 loses its last letter to the
    // ellipsis. The trimming row starts at 205 characters and must come back uncut, which fails if
    // counting precedes trimming.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"250 cut to 200 and an ellipsis", std::string(250, 'd'), twoHundred + "…"},
        {"200 kept whole", twoHundred, twoHundred},
        {"201 cut", twoHundred + "e", twoHundred + "…"},
        {"trimmed before counting", "   " + twoHundred + "\n\n", twoHundred},
        {"lines joined", "a\nb\rc\r\nd", "a b c  d"},
        {"characters, not bytes", accented, accented.substr(0, 400) + "…"},
        {"blank", " \n\t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppAlertSpec::cleanedErrorText(c.input), c.expected);
    }
}

}  // namespace
}  // namespace tessiva::app
