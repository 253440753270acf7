#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/webui/host/policy/NavigationPolicy.h"
#include "app/webui/host/presenter/FailurePresenter.h"

namespace tessiva::webui::testing {

// Keeps the links the code under test asked to open, in order.
struct RecordingOpener final : LinkOpening {
    void open(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

// Records every presenter call as a short text.
class RecordingPresenter final : public WKWebViewFailurePresenting {
public:
    void handleLoadFailure(const std::string& module, const WebViewError& error) override {
        calls.push_back("load " + module + " " + error.description);
    }
    void handleJSRuntimeError(const std::string& message, const std::optional<std::string>& stack) override {
        calls.push_back("js " + message + (stack ? " +stack" : ""));
    }
    void handleCSPViolation(const std::string& message, const std::optional<std::string>&) override {
        calls.push_back("csp " + message);
    }
    void handleRPCError(const std::string& message, const std::optional<std::string>&) override {
        calls.push_back("rpc " + message);
    }
    void handleRecurringRpcTimeout() override { calls.push_back("timeout"); }
    void handleBundleIntegrityFailure() override { calls.push_back("integrity"); }
    std::vector<std::string> calls;
};

// A clock in seconds that a test moves by hand.
struct ManualSeconds {
    double value = 1000.0;
    auto source() {
        return [this] { return value; };
    }
};

}  // namespace tessiva::webui::testing
