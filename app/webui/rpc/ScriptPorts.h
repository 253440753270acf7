#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/webui/rpc/ScriptValue.h"

namespace tessiva::webui {

// A script message as a page posted it.
class ScriptMessageHandling {
public:
    virtual ~ScriptMessageHandling() = default;
    virtual std::string_view name() const = 0;
    virtual const ScriptValue& body() const = 0;
    virtual bool isMainFrame() const = 0;
};

// A plain script message, for the web view's adapter and for tests.
class ScriptMessage final : public ScriptMessageHandling {
public:
    ScriptMessage(std::string name, ScriptValue body, bool isMainFrame)
        : name_(std::move(name)), body_(std::move(body)), isMainFrame_(isMainFrame) {}
    std::string_view name() const override { return name_; }
    const ScriptValue& body() const override { return body_; }
    bool isMainFrame() const override { return isMainFrame_; }

private:
    std::string name_;
    ScriptValue body_;
    bool isMainFrame_;
};

struct JavaScriptError {
    std::string description;
};
// What an asynchronous page call ended with: its value, or the error it threw.
using JavaScriptResult = std::variant<ScriptValue, JavaScriptError>;

// Calls a page function: an asynchronous function body whose parameters are bound to
// the named arguments (never script text built from data), in the main frame's page
// world. The completion runs once, on the main thread.
class WebViewAsyncInvoking {
public:
    virtual ~WebViewAsyncInvoking() = default;
    virtual void callAsyncJavaScript(const std::string& body, const ScriptValue::Dictionary& arguments,
                                     std::function<void(JavaScriptResult)> completion) = 0;
};

// The main thread's queue: where the web view may be touched.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual bool isCurrent() const = 0;
    // Runs `work` later on the main thread, in the order queued.
    virtual void async(std::function<void()> work) = 0;
};

}  // namespace tessiva::webui
