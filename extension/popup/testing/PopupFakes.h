/*
 * Lets a test run popup effects step by step on an io_context that it turns by hand. FakeSafariApi
 * sends its calls through enter(), which logs the call, parks it on the latch if its name is held,
 * and then throws if a failure is set for it. A parked call goes on after releaseOne() and another
 * turn of the loop. The remaining fakes record what they were asked and answer from public fields,
 * which the test sets before it starts the work.
 */
#pragma once

// Test doubles of what the popup's effects reach, and a loop the test drives itself.
// Header only: tests include it, the library does not.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/info/ApplicationId.h"
#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "extension/host/MainAppDiscovery.h"
#include "extension/host/SafariApiInteractor.h"
#include "extension/host/SafariApp.h"
#include "extension/popup/effects/EffectRunning.h"

namespace tessiva::extension::testing {

// Runs every ready handler of `io` until none is left.
inline void drain(asio::io_context& io) {
    // An io_context that runs out of work is stopped, and poll() on a stopped context returns 0 at
    // once, so restart() has to come first. Handlers may queue more handlers, hence the loop until
    // a round runs none. poll() does not block: a timer not yet due or a call parked on a latch is
    // left pending.
    for (;;) {
        io.restart();
        if (io.poll() == 0) return;
    }
}

// Runs `task` on `io` to its end and gives its value.
template <class T>
T runToEnd(asio::io_context& io, runtime::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    // Tells a task that is still suspended from one that ended with an exception; neither of them
    // sets result.
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        // When the task throws, Asio passes a default-constructed T beside the exception, so the
        // value counts only if e is null.
        if (!e) result = std::move(value);
        done = true;
    });
    drain(io);
    // Reached when the task still waits for something after the loop has run dry, such as a latch
    // nobody released. The test then fails with an error instead of hanging.
    if (!done) throw std::logic_error("task did not end");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// Task<void> needs its own overload because std::optional<void> cannot be formed; being no
// template, it is preferred over the one above.
inline void runToEnd(asio::io_context& io, runtime::Task<void> task) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    drain(io);
    if (!done) throw std::logic_error("task did not end");
    if (failure) std::rethrow_exception(failure);
}

// Holds the calls that wait on it until released; deaf to cancellation, as calls of
// the main application are.
class Latch {
public:
    runtime::Task<void> wait() {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                // The handler can be moved but not copied, while std::function requires a copyable
                // callable, so the lambda shares it through a pointer.
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                auto executor = asio::get_associated_executor(*held);
                std::lock_guard guard(mutex_);
                // Posting resumes the coroutine on its own executor, not inside releaseOne(); the
                // test must turn the loop again before the call goes on.
                waiters_.push_back([held, executor] { asio::post(executor, [held] { std::move (*held)(); }); });
            },
            asio::use_awaitable);
    }

    // Lets the oldest waiting call go on.
    bool releaseOne() {
        // Waiters leave in the order they came. A release with nobody waiting returns false and is
        // not remembered, so a call that arrives later still waits.
        std::function<void()> waiter;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) return false;
            waiter = std::move(waiters_.front());
            waiters_.pop_front();
        }
        waiter();
        return true;
    }

    // Counts calls that have reached the latch; drain the loop first, or a call just spawned is
    // not in the number yet.
    size_t waiting() const {
        std::lock_guard guard(mutex_);
        return waiters_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> waiters_;
};

// The main application's API, answering what the test sets. A call named in
// `failures` throws that error; a call named in `held` waits for `latch`.
class FakeSafariApi final : public SafariApiInteractor {
public:
    double answerTime = 1700000000.5;
    app::EBAAppState state;
    bool onboardingCompleted = true;
    bool filteringEnabled = true;
    std::string reportPage = "https://report.example/issue?site=1";
    bool attention = false;
    bool extraState = false;
    std::map<std::string, std::exception_ptr> failures;
    std::set<std::string> held;
    Latch latch;

    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    runtime::Task<double> setProtectionStatus(bool enabled) override {
        // The log entry carries the argument, the second string does not: calls() shows
        // "setProtectionStatus(true)", while held and failures are keyed by "setProtectionStatus".
        co_await enter("setProtectionStatus(" + std::string(enabled ? "true" : "false") + ")", "setProtectionStatus");
        co_return answerTime;
    }
    runtime::Task<double> setFilteringStatusWithUrl(std::string url, bool isEnabled) override {
        co_await enter("setFilteringStatusWithUrl(" + url + "," + (isEnabled ? "true" : "false") + ")",
                       "setFilteringStatusWithUrl");
        co_return answerTime;
    }
    runtime::Task<app::EBAAppState> appState() override {
        // Numbered before the possible wait, so a held call keeps the number of its start,
        // whatever is released or finished in the meantime.
        const int n = ++stateCalls_;
        co_await enter("appState", "appState");
        // Copied after the wait, so a change the test makes to state while the call is held shows
        // in the answer. The copy also keeps the additions from piling up: from a lastCheckTime of
        // 100 the answers are 101, 102, 103.
        app::EBAAppState answer = state;
        answer.lastCheckTime += n;  // each answer is newer than the one before
        co_return answer;
    }
    runtime::Task<app::EBAAppState> appStateAfter(double after) override {
        // std::to_string writes six decimals, so 1700000000.5 is logged as
        // "appStateAfter(1700000000.500000)". The argument does not affect the answer, which is
        // state unchanged.
        co_await enter("appStateAfter(" + std::to_string(after) + ")", "appStateAfter");
        co_return state;
    }
    runtime::Task<bool> isOnboardingCompleted() override {
        co_await enter("isOnboardingCompleted", "isOnboardingCompleted");
        co_return onboardingCompleted;
    }
    runtime::Task<app::EBACurrentFilteringState> getCurrentFilteringState(std::string url) override {
        co_await enter("getCurrentFilteringState(" + url + ")", "getCurrentFilteringState");
        app::EBACurrentFilteringState answer;
        answer.isFilteringEnabled = filteringEnabled;
        co_return answer;
    }
    runtime::Task<std::string> reportSite(std::string url) override {
        co_await enter("reportSite(" + url + ")", "reportSite");
        co_return reportPage;
    }
    runtime::Task<bool> popupPresentationState() override {
        co_await enter("popupPresentationState", "popupPresentationState");
        co_return attention;
    }
    runtime::Task<void> openSafariSettings() override { co_await enter("openSafariSettings", "openSafariSettings"); }
    runtime::Task<void> telemetryPageViewEvent(Telemetry::Screen screen) override {
        co_await enter("telemetryPageViewEvent(" + std::string(Telemetry::name(screen)) + ")", "telemetryPageViewEvent");
    }
    runtime::Task<void> telemetryActionEvent(Telemetry::Action action, Telemetry::Screen screen) override {
        co_await enter("telemetryActionEvent(" + std::string(Telemetry::name(action)) + "," +
                           std::string(Telemetry::name(screen)) + ")",
                       "telemetryActionEvent");
    }
    runtime::Task<void> notifyWindowOpened() override { co_await enter("notifyWindowOpened", "notifyWindowOpened"); }
    runtime::Task<bool> getExtraState(std::string url) override {
        co_await enter("getExtraState(" + url + ")", "getExtraState");
        co_return extraState;
    }
    runtime::Task<void> addRule(std::string rule, std::string pageUrl) override {
        co_await enter("addRule(" + rule + " on " + pageUrl + ")", "addRule");
    }

private:
    // The order matters: logging first makes held and failing calls visible in calls(), and
    // looking up the failure last lets a test set one while the call is parked. The strings are
    // taken by value because the coroutine may outlast the caller's temporaries.
    runtime::Task<void> enter(std::string call, std::string operation) {
        {
            // The lock ends with this block, before the wait; otherwise calls() would block for as
            // long as a call is held.
            std::lock_guard guard(mutex_);
            calls_.push_back(std::move(call));
        }
        if (held.contains(operation)) co_await latch.wait();
        // The entry stays in the map, so later calls of this operation fail too until the test
        // erases it.
        if (auto it = failures.find(operation); it != failures.end()) std::rethrow_exception(it->second);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<int> stateCalls_{0};
};

inline std::exception_ptr linkTimeout() {
    return std::make_exception_ptr(ExtensionSafariApiClientErrorCode::linkTimeout());
}
inline std::exception_ptr otherClientError() {
    return std::make_exception_ptr(ExtensionSafariApiClientErrorCode::other("reply carried an error"));
}

class FakeDiscovery final : public MainAppDiscovery {
public:
    int launches = 0;
    std::vector<std::pair<std::string, OpenConfiguration>> opened;
    // Thrown by open(); none: the URL opens.
    std::exception_ptr openFailure;

    void launchMainApp() override { ++launches; }
    runtime::Task<void> open(std::string url, OpenConfiguration configuration) override {
        // Recorded before the failure is thrown, so a failed attempt is in the list as well.
        opened.emplace_back(std::move(url), configuration);
        if (openFailure) std::rethrow_exception(openFailure);
        co_return;
    }
};

class FakePage final : public SafariPage {
public:
    std::vector<std::string> messages;
    std::atomic<int> reloads{0};
    void dispatchMessageToScript(const std::string& name) override { messages.push_back(name); }
    void reload() override { ++reloads; }
};

class FakeSafariApp final : public SafariApp {
public:
    // Reset this to null to play Safari without an active window: openTab() then records nothing,
    // and activePage(), handed that null window, gives no page.
    std::shared_ptr<SafariWindow> window = std::make_shared<SafariWindow>();
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
    std::vector<std::string> openedTabs;
    std::atomic<int> toolbarUpdates{0};

    runtime::Task<std::shared_ptr<SafariWindow>> activeWindow() override { co_return window; }
    runtime::Task<void> openTab(std::string url) override {
        if (window) openedTabs.push_back(std::move(url));
        co_return;
    }
    runtime::Task<std::shared_ptr<SafariPage>> activePage(std::shared_ptr<SafariWindow> in) override {
        if (!in) co_return nullptr;
        co_return page;
    }
    void setToolbarItemsNeedUpdate() override { ++toolbarUpdates; }
};

class FakeAppearance final : public app::ApplicationAppearance {
public:
    // An empty optional is stored as an entry of its own, so the size equals the number of calls.
    std::vector<std::optional<app::Theme>> applied;
    void setAppearance(std::optional<app::Theme> appearance) override { applied.push_back(appearance); }
};

// Keeps the effects the store starts and answers none of them.
class RecordingEffects final : public EffectRunning {
public:
    runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) override {
        // The effect is kept for the test to inspect, and the empty answer means that no action
        // follows from it.
        effects.push_back(std::move(effect));
        co_return std::nullopt;
    }
    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle, Store::CancellationCategory) override {
        return std::nullopt;
    }
    size_t count(const Store::Effect& effect) const { return std::count(effects.begin(), effects.end(), effect); }

    std::vector<Store::Effect> effects;
};

}  // namespace tessiva::extension::testing
