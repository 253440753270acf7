/*
 * Turns reported web view failures into log lines, alerts and calls to the supplied actions. Load
 * failures and script errors meet in presentWebViewFailure(), which runs the action for the chosen
 * button; an integrity failure ignores the answer and terminates.
 */
#include "app/webui/host/presenter/FailurePresenter.h"

#include <fmt/format.h>

#include "app/webui/rpc/LogText.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {

std::string WKWebViewFailurePresenter::alertDescription(const std::string& description) {
    return app::AppAlertSpec::cleanedErrorText(description);
}

void WKWebViewFailurePresenter::presentWebViewFailure(const std::string& module, const std::string& description) {
    // Any response other than the two below runs no action. restartApp and reportIssue may be left
    // empty, but presentAlert and terminateApp are called without a check and must be set, since
    // calling an empty std::function throws.
    const int response = actions_.presentAlert(app::AppAlertSpec::webViewFailure(module, description));
    if (response == app::kAlertSecondButtonReturn) {
        if (actions_.restartApp) actions_.restartApp();
    } else if (response == app::kAlertFirstButtonReturn) {
        if (actions_.reportIssue) actions_.reportIssue();
    }
}

void WKWebViewFailurePresenter::handleLoadFailure(const std::string& module, const WebViewError& error) {
    LogError(fmt::format("WKWebView load failure: module={} domain={} code={}", escapedForLog(module),
                         escapedForLog(error.domain), error.code));
    presentWebViewFailure(module, error.description);
}

void WKWebViewFailurePresenter::handleJSRuntimeError(const std::string& message,
                                                     const std::optional<std::string>& stack) {
    LogInfo(fmt::format("WKWebView JS runtime error presented (stack present: {})", stack ? "yes" : "no"));
    // A script error arrives without a module name, so the fixed "webView" stands in its place;
    // the stack's text is not passed on.
    presentWebViewFailure("webView", message);
}

void WKWebViewFailurePresenter::handleRecurringRpcTimeout() { LogInfo("Recurring RPC timeout threshold crossed"); }

void WKWebViewFailurePresenter::handleBundleIntegrityFailure() {
    LogError("WebUI bundle integrity failure: the bundle does not match the app signature");
    actions_.presentAlert(app::AppAlertSpec::webUIIntegrityFailure());
    actions_.terminateApp();
}

}  // namespace tessiva::webui
