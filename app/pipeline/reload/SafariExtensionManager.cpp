/*
 * Reloads a batch of blockers concurrently, retries failures and tells a delegate when each run
 * starts and how it ends. Both public calls go through reloadAll, which starts one coroutine per
 * distinct blocker; that coroutine runs the retry loop and closes through notifyEnd. A generation
 * counter per blocker, kept under its own mutex, tells a run whether a newer one has begun, and it
 * is checked again after waits and host calls because either can take long. The coroutines use the
 * manager's members, so the manager must outlive them.
 */
#include "app/pipeline/reload/SafariExtensionManager.h"

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <set>
#include <thread>

#include "app/core/timing/Elapsed.h"
#include "app/pipeline/reload/SafariError.h"
#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/WhenAll.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

// Rethrows the stored exception to recover its type. A ContentBlockerCallError hands back its own
// domain and code, which SafariError::from needs to choose a kind; other standard exceptions are
// converted by CapturedException.
DomainError errorOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ContentBlockerCallError& e) {
        return e.error();
    } catch (const std::exception& e) {
        return CapturedException::from(std::current_exception()).asError();
    }
}

// Runs `work` on a thread of its own. A compile can run to its time limit, and reloads
// waiting for a worker would otherwise hold the blocking pool's threads, which the next
// update needs to read, convert and save the rules that make those compiles stop.
runtime::Task<void> onThreadOfItsOwn(std::function<void()> work) {
    runtime::AsyncStream<std::exception_ptr> done;
    std::thread([work = std::move(work), done]() mutable {
        // An exception that left the thread's function would end the process, so it is stored here
        // and rethrown in the awaiting coroutine.
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Sent on success too, as a null pointer, so the waiting coroutine wakes in both cases.
        done.send(error);
        done.finish();
    }).detach();
    // Two tests follow because there are two ways to have no error: the stream ended without a
    // value, or the value is the null pointer that means `work` returned normally.
    const auto error = co_await done.next();
    if (error && *error) std::rethrow_exception(*error);
}

}  // namespace

std::string reloadPrefix(SafariBlockerType type) {
    return "[Safari] reloadContentBlocker(" + std::string(rawValue(type));
}

SafariExtensionManagerImpl::Operations SafariExtensionManagerImpl::defaultOperations(
    std::shared_ptr<platform::ContentBlockerHost> host, std::shared_ptr<runtime::Clock> clock) {
    // holdWhileReloading stays empty here, so reloadAll takes no hold unless the caller fills it
    // in. The lambdas own shared pointers to the host and clock, which keeps both alive as long as
    // the operations.
    Operations ops;
    ops.sleep = [clock](double seconds) -> runtime::Task<void> {
        return runtime::sleep(*clock, std::chrono::duration_cast<runtime::Clock::Duration>(
                                          std::chrono::duration<double>(seconds)));
    };
    ops.reloadBlocker = [host](SafariBlockerType type) -> runtime::Task<void> {
        return onThreadOfItsOwn([host, type] {
            // The host compiles on its own thread; a refusal becomes an ordinary error.
            auto failure = host->reloadContentBlocker(std::string(bundleIdentifier(type)));
            // Thrown on the separate thread; onThreadOfItsOwn carries it to the retry loop, which
            // counts it as a failed attempt.
            if (failure) {
                throw ContentBlockerCallError(
                    DomainError{platform::ContentBlockerError::kDomain, failure->code,
                                {{"NSLocalizedDescription", failure->message}}});
            }
        });
    };
    ops.logError = [](const std::string& message) { LogError(message); };
    return ops;
}

SafariExtensionManagerImpl::SafariExtensionManagerImpl(std::weak_ptr<ReloadExtensionDelegate> delegate,
                                                       Operations operations)
    : delegate_(std::move(delegate)), operations_(std::move(operations)) {}

void SafariExtensionManagerImpl::setDelegate(std::weak_ptr<ReloadExtensionDelegate> delegate) {
    std::lock_guard guard(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Gives null once the delegate is gone. The returned shared pointer keeps the delegate alive
// through the caller's co_await, after the mutex has been released.
std::shared_ptr<ReloadExtensionDelegate> SafariExtensionManagerImpl::delegate() {
    std::lock_guard guard(delegateMutex_);
    return delegate_.lock();
}

uint64_t SafariExtensionManagerImpl::nextGeneration(SafariBlockerType type) {
    // A blocker seen for the first time starts at 0 in the map, so its first generation is 1.
    std::lock_guard guard(generationLock_);
    return ++loadGenerations_[type];  // unsigned: wraps instead of failing
}

bool SafariExtensionManagerImpl::isSuperseded(SafariBlockerType type, uint64_t generation) {
    std::lock_guard guard(generationLock_);
    auto it = loadGenerations_.find(type);
    // Tests for a different number, not a larger one, so a counter that has wrapped still compares
    // correctly.
    return (it == loadGenerations_.end() ? 0 : it->second) != generation;
}

runtime::Task<std::vector<SafariExtensionManagerImpl::BlockerEnd>> SafariExtensionManagerImpl::reloadAll(
    std::vector<SafariBlockerType> types, std::vector<SafariBlockerType>& order) {
    // The set drops duplicates and sorts. `order` and the children are both filled from it, which
    // lets a caller match result i to order[i]. `order` is a reference, so it must live until this
    // task ends.
    std::set<SafariBlockerType> distinct(types.begin(), types.end());
    order.assign(distinct.begin(), distinct.end());
    if (distinct.empty()) co_return std::vector<BlockerEnd>{};
    // Supersede every run of these blockers before any new work starts.
    for (auto type : distinct) nextGeneration(type);
    // Kept in the coroutine frame until whenAll has finished, so the hold spans the whole batch,
    // retries included.
    const auto held = operations_.holdWhileReloading ? operations_.holdWhileReloading() : nullptr;
    std::vector<runtime::Task<BlockerEnd>> children;
    for (auto type : distinct) children.push_back(reloadContentBlocker(type));
    co_return co_await runtime::whenAll(std::move(children));
}

runtime::Task<bool> SafariExtensionManagerImpl::reloadContentBlockers(std::vector<SafariBlockerType> types) {
    std::vector<SafariBlockerType> order;
    const auto ends = co_await reloadAll(std::move(types), order);
    // An empty list gives true. A cancelled or superseded blocker gives false, although it is not
    // listed as a failure by reloadReportingFailures.
    co_return std::all_of(ends.begin(), ends.end(), [](const BlockerEnd& end) { return end.reloaded; });
}

runtime::Task<std::vector<ReloadFailure>> SafariExtensionManagerImpl::reloadReportingFailures(
    std::vector<SafariBlockerType> types) {
    std::vector<SafariBlockerType> order;
    const auto ends = co_await reloadAll(std::move(types), order);
    std::vector<ReloadFailure> failures;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i].failure) failures.push_back({order[i], *ends[i].failure});
    }
    co_return failures;
}

runtime::Task<SafariExtensionManagerImpl::BlockerEnd> SafariExtensionManagerImpl::reloadContentBlocker(
    SafariBlockerType type) {
    // Sent before the check for the advanced blocker, so that one also gets a start and an end. It
    // makes no host call and counts as reloaded.
    if (auto d = delegate()) co_await d->onStartReload(type);
    if (type == SafariBlockerType::advanced) {
        ReloadOutcome outcome{type, std::nullopt, false, false};
        co_await notifyEnd(std::move(outcome));
        co_return BlockerEnd{true, std::nullopt};
    }
    // Second step of the counter for this batch. In a first batch reloadAll moves it to 1 and this
    // line to 2, the number the run keeps; a later batch moves it to 3 before doing anything else,
    // and the run holding 2 is superseded.
    const uint64_t generation = nextGeneration(type);
    co_return co_await runReloadLoop(type, generation);
}

// Tries up to kMaxAttempts times. Each return follows a call that ends in notifyEnd, so a new way
// out needs one too, or the delegate is left with an activity that never closes.
runtime::Task<SafariExtensionManagerImpl::BlockerEnd> SafariExtensionManagerImpl::runReloadLoop(
    SafariBlockerType type, uint64_t generation) {
    const auto reloadStart = std::chrono::steady_clock::now();
    LogInfo(reloadPrefix(type) + ") start");
    for (int attempt = 1;; ++attempt) {
        if (co_await runtime::isCancelled()) {
            if (!isSuperseded(type, generation)) {
                co_await finishAbortForCancellation(type, generation);
            } else {
                co_await closeSuperseded(type);
            }
            co_return BlockerEnd{};
        }
        if (isSuperseded(type, generation)) {
            co_await closeSuperseded(type);
            co_return BlockerEnd{};
        }
        // co_await is not allowed inside a catch block, so the failure is kept here and handled
        // after it. `waitFailed` below serves the same purpose.
        std::exception_ptr failure;
        try {
            co_await operations_.reloadBlocker(type);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            const bool reloaded = co_await reportSuccess(type, generation, reloadStart);
            co_return BlockerEnd{reloaded, std::nullopt};
        }
        // Tested before the wait, so the last failure is reported at once.
        if (attempt == kMaxAttempts) {
            auto message = co_await reportExhausted(type, generation, errorOf(failure), reloadStart);
            co_return BlockerEnd{false, std::move(message)};
        }
        bool waitFailed = false;
        try {
            // The first failure waits 1 << 0 = 1 s and the second 1 << 1 = 2 s.
            co_await operations_.sleep(static_cast<double>(1 << (attempt - 1)));
        } catch (...) {
            waitFailed = true;
        }
        // A wait ends early only when the run was cancelled; either way the activity is closed.
        if (waitFailed || co_await runtime::isCancelled()) {
            co_await finishAbortForCancellation(type, generation);
            co_return BlockerEnd{};
        }
    }
}

runtime::Task<bool> SafariExtensionManagerImpl::reportSuccess(SafariBlockerType type, uint64_t generation,
                                                              TimePoint reloadStart) {
    // A newer run may have begun during the host call. This run then returns false even though its
    // own call succeeded, and leaves the outcome to the newer one.
    if (isSuperseded(type, generation)) {
        co_await closeSuperseded(type);
        co_return false;
    }
    LogInfo(reloadPrefix(type) + ") end, " + elapsedDescription(reloadStart));
    ReloadOutcome outcome{type, std::nullopt, false, false};
    co_await notifyEnd(std::move(outcome));
    co_return true;
}

runtime::Task<std::optional<std::string>> SafariExtensionManagerImpl::reportExhausted(SafariBlockerType type,
                                                                                      uint64_t generation,
                                                                                      DomainError error,
                                                                                      TimePoint reloadStart) {
    // The browser's own message tells the user why the blocker is stale.
    std::string message = error.localizedDescription();
    // Logged before the generation check, so an exhausted run leaves a log line even when it is
    // superseded.
    operations_.logError(reloadPrefix(type) + ") exhausted after " + std::to_string(kMaxAttempts) +
                         " attempts (error: " + SafariError::from(error).description() + "), " +
                         elapsedDescription(reloadStart));
    if (isSuperseded(type, generation)) {
        co_await closeSuperseded(type);
        co_return std::nullopt;
    }
    // `message` was copied out earlier because `error` is moved away here.
    ReloadOutcome outcome{type, std::move(error), false, false};
    co_await notifyEnd(std::move(outcome));
    co_return message;
}

runtime::Task<void> SafariExtensionManagerImpl::finishAbortForCancellation(SafariBlockerType type, uint64_t generation) {
    // Needed again because a newer run may have begun during the wait that was cut short.
    if (isSuperseded(type, generation)) {
        co_await closeSuperseded(type);
        co_return;
    }
    LogDebug(reloadPrefix(type) + ") aborted (cancelled)");
    ReloadOutcome outcome{type, std::nullopt, true, false};
    co_await notifyEnd(std::move(outcome));
}

runtime::Task<void> SafariExtensionManagerImpl::closeSuperseded(SafariBlockerType type) {
    ReloadOutcome outcome{type, std::nullopt, false, true};
    co_await notifyEnd(std::move(outcome));
}

runtime::Task<void> SafariExtensionManagerImpl::notifyEnd(ReloadOutcome outcome) {
    if (auto d = delegate()) co_await d->onEndReload(std::move(outcome));
}

}  // namespace tessiva::app
