/*
 * Turns the client's callback API into coroutines. Each operation wraps its call in a `send`
 * lambda and gives it to awaitValue or awaitDone, which suspend the caller and pass `send` a
 * completion taking the error first. optionalReply and plainReply adapt that completion to the
 * client's replies, where the error comes last. When the reply runs, Resumer posts the result to
 * the caller's executor, and a non-null error is thrown from the co_await.
 */
#include "extension/host/SafariApiInteractorImpl.h"

#include <mutex>
#include <optional>

namespace tessiva::extension {

namespace {

// Resumes the waiting caller once, on its own executor, from whatever thread the reply
// comes; a second call of the reply does nothing.
template <class Handler>
class Resumer {
public:
    explicit Resumer(Handler handler) : handler_(std::move(handler)) {}

    template <class... Values>
    void operator()(std::exception_ptr error, Values... values) {
        // The handler is taken out under the lock and used after it, so of two replies racing on
        // different threads only one finds it, and no foreign code runs while the mutex is held.
        std::optional<Handler> handler;
        {
            std::lock_guard guard(mutex_);
            if (!handler_) return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
        }
        // Read before the handler is moved into the lambda below, because a moved-from handler
        // can't be relied on to name its executor.
        auto executor = asio::get_associated_executor(*handler);
        // post never runs the handler inside this call, so the caller does not resume within the
        // client's reply, even when the client replies before `send` returns. The lambda is
        // mutable because the handler and values are moved out of it.
        asio::post(executor, [handler = std::move(*handler), error, ... values = std::move(values)]() mutable {
            std::move(handler)(error, std::move(values)...);
        });
    }

private:
    std::mutex mutex_;
    // Empty once a reply has been taken, which is how a later one is recognised.
    std::optional<Handler> handler_;
};

// Sends one call through `send` and waits for its reply. `send` receives the reply to
// hand the client, taking (value, error) for a value call or (error) for one without.
template <class T, class Send>
runtime::Task<T> awaitValue(Send send) {
    // The signature puts the exception_ptr first because use_awaitable treats a leading
    // exception_ptr as the outcome: non-null is thrown, null yields the T.
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        [send = std::move(send)](auto handler) mutable {
            // The handler is move-only while std::function needs a copyable target, so the Resumer
            // is shared; every copy of the reply then refers to the same one-shot handler.
            auto resumer = std::make_shared<Resumer<decltype(handler)>>(std::move(handler));
            send([resumer](std::exception_ptr error, T value) { (*resumer)(error, std::move(value)); });
        },
        asio::use_awaitable);
}

// The counterpart of awaitValue for replies that carry only an error. Its completion already has
// the shape of Reply<>, so callers hand it to the client without an adapter.
template <class Send>
runtime::Task<void> awaitDone(Send send) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [send = std::move(send)](auto handler) mutable {
            auto resumer = std::make_shared<Resumer<decltype(handler)>>(std::move(handler));
            send([resumer](std::exception_ptr error) { (*resumer)(error); });
        },
        asio::use_awaitable);
}

// An object or text reply: the value, else the error, else bothReplyParamsAreNil.
template <class T>
std::function<void(std::optional<T>, std::exception_ptr)> optionalReply(
    std::function<void(std::exception_ptr, T)> done) {
    return [done = std::move(done)](std::optional<T> value, std::exception_ptr error) {
        // The error is tested first, so it wins even if a value came with it. T{} only fills the
        // argument that the completion needs, as the caller gets the exception instead; T must
        // therefore be default-constructible.
        if (error) return done(error, T{});
        if (!value) {
            return done(std::make_exception_ptr(
                            SafariApiInteractorError(SafariApiInteractorError::Code::bothReplyParamsAreNil)),
                        T{});
        }
        done(nullptr, std::move(*value));
    };
}

// For replies whose value is always present: it only swaps the order, so (true, nullptr) becomes
// done(nullptr, true). A value that accompanies an error is passed along but never reaches the
// caller, because the error is thrown.
template <class T>
std::function<void(T, std::exception_ptr)> plainReply(std::function<void(std::exception_ptr, T)> done) {
    return [done = std::move(done)](T value, std::exception_ptr error) { done(error, std::move(value)); };
}

}  // namespace

// Each call's lambda is a named local: GCC 12 destroys a capturing temporary built
// inside a co_await expression twice.

runtime::Task<app::EBAAppState> SafariApiInteractorImpl::appStateAfter(double after) {
    // The lambda gets its own shared_ptr rather than `this`, so it keeps the client alive and does
    // not depend on the interactor once the call is under way. The other operations do the same.
    auto api = safariApi_;
    auto send = [api, after](auto done) {
        api->appStateAfter(after, optionalReply<app::EBAAppState>(std::move(done)));
    };
    co_return co_await awaitValue<app::EBAAppState>(std::move(send));
}

runtime::Task<app::EBAAppState> SafariApiInteractorImpl::appState() {
    auto api = safariApi_;
    auto send = [api](auto done) { api->appState(optionalReply<app::EBAAppState>(std::move(done))); };
    co_return co_await awaitValue<app::EBAAppState>(std::move(send));
}

runtime::Task<app::EBACurrentFilteringState> SafariApiInteractorImpl::getCurrentFilteringState(std::string url) {
    auto api = safariApi_;
    auto send = [api, url = std::move(url)](auto done) {
        api->getCurrentFilteringState(url, optionalReply<app::EBACurrentFilteringState>(std::move(done)));
    };
    co_return co_await awaitValue<app::EBACurrentFilteringState>(std::move(send));
}

runtime::Task<bool> SafariApiInteractorImpl::getExtraState(std::string url) {
    auto api = safariApi_;
    // A false without an error is a real answer; a failure arrives only as an exception.
    auto send = [api, url = std::move(url)](auto done) { api->getExtraState(url, plainReply<bool>(std::move(done))); };
    co_return co_await awaitValue<bool>(std::move(send));
}

runtime::Task<bool> SafariApiInteractorImpl::popupPresentationState() {
    auto api = safariApi_;
    auto send = [api](auto done) { api->popupPresentationState(plainReply<bool>(std::move(done))); };
    co_return co_await awaitValue<bool>(std::move(send));
}

runtime::Task<bool> SafariApiInteractorImpl::isOnboardingCompleted() {
    auto api = safariApi_;
    auto send = [api](auto done) { api->isOnboardingCompleted(plainReply<bool>(std::move(done))); };
    co_return co_await awaitValue<bool>(std::move(send));
}

runtime::Task<double> SafariApiInteractorImpl::setProtectionStatus(bool enabled) {
    auto api = safariApi_;
    auto send = [api, enabled](auto done) { api->setProtectionStatus(enabled, plainReply<double>(std::move(done))); };
    co_return co_await awaitValue<double>(std::move(send));
}

runtime::Task<double> SafariApiInteractorImpl::setFilteringStatusWithUrl(std::string url, bool isEnabled) {
    auto api = safariApi_;
    // The captured url is const inside this lambda, so the client's by-value parameter receives a
    // copy.
    auto send = [api, url = std::move(url), isEnabled](auto done) {
        api->setFilteringStatus(url, isEnabled, plainReply<double>(std::move(done)));
    };
    co_return co_await awaitValue<double>(std::move(send));
}

runtime::Task<void> SafariApiInteractorImpl::addRule(std::string rule, std::string pageUrl) {
    auto api = safariApi_;
    auto send = [api, rule = std::move(rule), pageUrl = std::move(pageUrl)](auto done) {
        api->addRule(rule, pageUrl, std::move(done));
    };
    co_await awaitDone(std::move(send));
}

runtime::Task<std::string> SafariApiInteractorImpl::reportSite(std::string url) {
    auto api = safariApi_;
    auto send = [api, url = std::move(url)](auto done) {
        // A reply with neither an address nor an error throws bothReplyParamsAreNil, so a returned
        // string is one the main application did send.
        api->reportSite(url, optionalReply<std::string>(std::move(done)));
    };
    co_return co_await awaitValue<std::string>(std::move(send));
}

runtime::Task<void> SafariApiInteractorImpl::openSafariSettings() {
    auto api = safariApi_;
    auto send = [api](auto done) { api->openSafariSettings(std::move(done)); };
    co_await awaitDone(std::move(send));
}

runtime::Task<void> SafariApiInteractorImpl::telemetryPageViewEvent(Telemetry::Screen screen) {
    auto api = safariApi_;
    // The enumerator becomes its wire name here, since the client takes text:
    // Screen::protectionDisabled is sent as "safari_popup_protection_disabled".
    std::string screenName(Telemetry::name(screen));
    auto send = [api, screenName = std::move(screenName)](auto done) {
        api->telemetryPageViewEvent(screenName, std::move(done));
    };
    co_await awaitDone(std::move(send));
}

runtime::Task<void> SafariApiInteractorImpl::telemetryActionEvent(Telemetry::Action action, Telemetry::Screen screen) {
    auto api = safariApi_;
    // The screen's name goes first, the action's second.
    std::string screenName(Telemetry::name(screen));
    // Both names are strings, so the compiler would not notice them being swapped in the call
    // below.
    std::string actionName(Telemetry::name(action));
    auto send = [api, screenName = std::move(screenName), actionName = std::move(actionName)](auto done) {
        api->telemetryActionEvent(screenName, actionName, std::move(done));
    };
    co_await awaitDone(std::move(send));
}

runtime::Task<void> SafariApiInteractorImpl::notifyWindowOpened() {
    auto api = safariApi_;
    auto send = [api](auto done) { api->notifyWindowOpened(std::move(done)); };
    // Completes only when the reply has run, so a caller that awaits this also waits for the main
    // application or the link's failure.
    co_await awaitDone(std::move(send));
}

}  // namespace tessiva::extension
