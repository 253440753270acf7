/*
 * Drives the presenter with recorded actions and a chosen alert answer, then checks the alert
 * contents, the actions that ran and the log lines. No real dialog is shown: the recorder's
 * callback stores the alert and returns the answer at once.
 */
#include <gtest/gtest.h>

#include "app/webui/host/presenter/FailurePresenter.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::webui {
namespace {

// The presenter's callbacks capture this recorder by pointer, so it must outlive the presenter and
// stay where it is. The answer is read at the time of each alert, so a test can change it after
// building the presenter.
struct Recorder {
    int response = app::kAlertFirstButtonReturn;
    std::vector<app::AppAlertSpec> alerts;
    std::vector<std::string> actions;
    WKWebViewFailurePresenter presenter() {
        return WKWebViewFailurePresenter({
            [this](const app::AppAlertSpec& spec) {
                alerts.push_back(spec);
                return response;
            },
            [this] { actions.push_back("restart"); },
            [this] { actions.push_back("terminate"); },
            [this] { actions.push_back("report"); },
        });
    }
};

TEST(FailurePresenterTest, LoadFailureShowsOneLineAndTheButtonsAct) {
    struct Case {
        int response;
        std::vector<std::string> actions;
    };
    // 1000 is the first button and reports, 1001 is the second and restarts, and 1002 matches
    // neither, so no action is expected.
    for (const Case& c : {Case{1000, {"report"}}, Case{1001, {"restart"}}, Case{1002, {}}}) {
        Recorder r;
        r.response = c.response;
        tessiva::testing::ScopedLogCapture log;
        r.presenter().handleLoadFailure("settings", {"WebKitNetworkError", 302, "  line one\nline two\r\n"});
        EXPECT_TRUE(log.contains("WKWebView load failure: module=settings domain=WebKitNetworkError code=302"));
        ASSERT_EQ(r.alerts.size(), 1u);
        EXPECT_EQ(r.alerts[0].messageKey, "webview_load_failure_message_title");
        EXPECT_EQ(r.alerts[0].informativeKey, "webview_load_failure_message_text");
        EXPECT_EQ(r.alerts[0].firstButtonKey, "report_issue_button");
        EXPECT_EQ(r.alerts[0].secondButtonKey, "restart_button");
        // The raw description has leading spaces, a line break in the middle and another at the
        // end; the alert shows it trimmed, with the inner break as one space.
        EXPECT_EQ(r.alerts[0].informativeSuffix, " [module=settings, error=line one line two]");
        EXPECT_EQ(r.actions, c.actions);
    }
}

TEST(FailurePresenterTest, LongDescriptionsAreCut) {
    // 250 characters are cut to 200 plus the ellipsis, while exactly 200 stay whole with no
    // ellipsis.
    EXPECT_EQ(WKWebViewFailurePresenter::alertDescription(std::string(250, 'd')), std::string(200, 'd') + "…");
    EXPECT_EQ(WKWebViewFailurePresenter::alertDescription(std::string(200, 'd')), std::string(200, 'd'));
}

TEST(FailurePresenterTest, RuntimeErrorIntegrityAndTimeouts) {
    Recorder r;
    r.response = 1001;
    tessiva::testing::ScopedLogCapture log;
    auto presenter = r.presenter();
    presenter.handleJSRuntimeError("boom", std::nullopt);
    EXPECT_TRUE(log.contains("WKWebView JS runtime error presented (stack present: no)"));
    EXPECT_EQ(r.alerts.back().informativeSuffix, " [module=webView, error=boom]");
    presenter.handleRecurringRpcTimeout();
    EXPECT_TRUE(log.contains("Recurring RPC timeout threshold crossed"));
    presenter.handleCSPViolation("csp", std::nullopt);
    presenter.handleRPCError("rpc", std::nullopt);
    // Still the one alert of the script error: the timeout is only logged, and the handlers for
    // CSP violations and RPC errors are empty.
    EXPECT_EQ(r.alerts.size(), 1u);
    // In a web view failure this answer would report the issue. Here it must have no effect, so
    // the list ends with "terminate" and holds no "report"; its "restart" came from the 1001 given
    // to the script error.
    r.response = 1000;
    presenter.handleBundleIntegrityFailure();
    EXPECT_TRUE(log.contains("WebUI bundle integrity failure: the bundle does not match the app signature"));
    EXPECT_EQ(r.alerts.back().firstButtonKey, "terminate_app_alert_button_title_quit");
    EXPECT_EQ(r.actions, (std::vector<std::string>{"restart", "terminate"}));
}

TEST(FailurePresenterTest, NoOpPresenterDoesNothing) {
    tessiva::testing::ScopedLogCapture log;
    NoOpFailurePresenter presenter;
    // An empty error is enough, since this presenter reads none of its arguments.
    presenter.handleLoadFailure("tray", {});
    presenter.handleJSRuntimeError("x", std::nullopt);
    presenter.handleRecurringRpcTimeout();
    presenter.handleBundleIntegrityFailure();
    EXPECT_TRUE(log.texts().empty());
}

}  // namespace
}  // namespace tessiva::webui
