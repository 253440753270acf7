#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/logsetup/AppLogConfig.h"
#include "app/webui/rpc/ScriptPorts.h"

namespace tessiva::webui::testing {

// A web view that records each page call and lets the test complete it.
class FakeWebView final : public WebViewAsyncInvoking {
public:
    struct Call {
        std::string body;
        ScriptValue::Dictionary arguments;
        std::function<void(JavaScriptResult)> completion;

        std::string text(const std::string& key) const { return *arguments.at(key).asString(); }
        int64_t integer(const std::string& key) const { return *arguments.at(key).asInteger(); }
    };

    void callAsyncJavaScript(const std::string& body, const ScriptValue::Dictionary& arguments,
                             std::function<void(JavaScriptResult)> completion) override {
        calls.push_back({body, arguments, std::move(completion)});
        if (autoComplete) calls.back().completion(ScriptValue());
    }

    std::vector<Call> calls;
    bool autoComplete = false;
};

// A web view that only counts its page calls and completes each at once (benchmarks,
// fuzzing: nothing is kept).
class CountingWebView final : public WebViewAsyncInvoking {
public:
    void callAsyncJavaScript(const std::string&, const ScriptValue::Dictionary&,
                             std::function<void(JavaScriptResult)> completion) override {
        ++calls;
        completion(ScriptValue());
    }
    int64_t calls = 0;
};

// A main queue for single-threaded drivers: every caller is on it, work runs at once.
class InlineMainQueue final : public MainQueue {
public:
    bool isCurrent() const override { return true; }
    void async(std::function<void()> work) override { work(); }
};

// The main queue: the thread that made it is the main thread; queued work runs when
// the test drains it.
class FakeMainQueue final : public MainQueue {
public:
    bool isCurrent() const override { return std::this_thread::get_id() == mainThread_; }
    void async(std::function<void()> work) override {
        std::lock_guard guard(lock_);
        queued_.push_back(std::move(work));
    }
    // Runs queued work (and work it queues) until none is left; returns how much ran.
    size_t drain() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard guard(lock_);
                if (queued_.empty()) return ran;
                work = std::move(queued_.front());
                queued_.pop_front();
            }
            work();
            ++ran;
        }
    }

private:
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex lock_;
    std::deque<std::function<void()>> queued_;
};

// Captures the bridge log for the life of the object.
class BridgeLogCapture {
public:
    struct Line {
        int level;
        std::string text;
    };
    BridgeLogCapture() {
        app::setRpcSchemaLogHook([this](int level, std::string_view text) {
            std::lock_guard guard(lock_);
            lines_.push_back({level, std::string(text)});
        });
    }
    ~BridgeLogCapture() { app::setRpcSchemaLogHook({}); }

    std::vector<Line> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) out.push_back(line.text);
        return out;
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Line> lines_;
};

}  // namespace tessiva::webui::testing
