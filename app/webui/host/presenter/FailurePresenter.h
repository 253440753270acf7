#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/lifecycle/AppAlert.h"

namespace tessiva::webui {

// A failure of a web view, as the presenter shows it.
struct WebViewError {
    std::string domain;
    long code = 0;
    std::string description;
};

// Where hosts and side channels report that a page cannot be used. Called on the main
// thread, each call posted by its caller (the caller does not wait).
class WKWebViewFailurePresenting {
public:
    virtual ~WKWebViewFailurePresenting() = default;
    virtual void handleLoadFailure(const std::string& module, const WebViewError& error) = 0;
    virtual void handleJSRuntimeError(const std::string& message, const std::optional<std::string>& stack) = 0;
    virtual void handleCSPViolation(const std::string& message, const std::optional<std::string>& stack) = 0;
    virtual void handleRPCError(const std::string& message, const std::optional<std::string>& stack) = 0;
    virtual void handleRecurringRpcTimeout() = 0;
    virtual void handleBundleIntegrityFailure() = 0;
};

// Logs each failure and shows the application's alerts; the default button of the
// web-view failure alert reports the issue, the second restarts the application, and an
// integrity failure always ends it.
class WKWebViewFailurePresenter final : public WKWebViewFailurePresenting {
public:
    struct Actions {
        std::function<int(const app::AppAlertSpec&)> presentAlert;
        std::function<void()> restartApp;
        std::function<void()> terminateApp;
        std::function<void()> reportIssue;
    };
    explicit WKWebViewFailurePresenter(Actions actions) : actions_(std::move(actions)) {}

    void handleLoadFailure(const std::string& module, const WebViewError& error) override;
    void handleJSRuntimeError(const std::string& message, const std::optional<std::string>& stack) override;
    void handleCSPViolation(const std::string&, const std::optional<std::string>&) override {}
    void handleRPCError(const std::string&, const std::optional<std::string>&) override {}
    void handleRecurringRpcTimeout() override;
    void handleBundleIntegrityFailure() override;

    // The description as the alert shows it: one line, trimmed, at most 200 characters
    // and "…".
    static std::string alertDescription(const std::string& description);

private:
    void presentWebViewFailure(const std::string& module, const std::string& description);
    Actions actions_;
};

class NoOpFailurePresenter final : public WKWebViewFailurePresenting {
public:
    void handleLoadFailure(const std::string&, const WebViewError&) override {}
    void handleJSRuntimeError(const std::string&, const std::optional<std::string>&) override {}
    void handleCSPViolation(const std::string&, const std::optional<std::string>&) override {}
    void handleRPCError(const std::string&, const std::optional<std::string>&) override {}
    void handleRecurringRpcTimeout() override {}
    void handleBundleIntegrityFailure() override {}
};

}  // namespace tessiva::webui
