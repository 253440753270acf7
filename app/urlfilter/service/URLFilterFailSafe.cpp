// An enabled configuration whose filter does not run is switched off after 5 s, so a
// broken filter never stays in the way of the user's traffic. The user's intent stays.
#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
constexpr auto kGracePeriod = std::chrono::seconds(5);

// A failing status can arm the fail-safe and a healthy one ends it; a transitional one does
// neither.
enum class StatusClass { failing, transitional, healthy };

StatusClass classOf(URLFilterRawStatus status) {
    switch (status) {
        case URLFilterRawStatus::running: return StatusClass::healthy;
        case URLFilterRawStatus::starting:
        case URLFilterRawStatus::stopping: return StatusClass::transitional;
        // Every status not named above counts as failing, so a status added later would arm the
        // fail-safe unless it gets its own case.
        default: return StatusClass::failing;
    }
}
}  // namespace

// Clears, arms or carries out the fail-safe for a given state. A failing status at 0 s sets the
// deadline to 5 s; an evaluation at 3 s changes nothing, and one at 5 s or later starts the
// disabling.
void URLFilterServiceLiveImpl::evaluateFailSafeDisable(const URLFilterState& state,
                                                       const std::optional<URLFilterError>& rawError) {
    if (!lastObservedStatus_) return;
    const auto status = urlFilterRawStatus(*lastObservedStatus_);
    const bool expired = failSafeDisableDeadline_ && *failSafeDisableDeadline_ <= deps_.clock->now();
    if (!state.enabled || status == URLFilterRawStatus::running) {
        clearFailSafeDisable("condition resolved");
        return;
    }
    // A transitional status leaves an armed deadline running: failing at 0 s, starting at 2 s and
    // failing again at 4 s still expires at 5 s.
    if (classOf(status) != StatusClass::failing) return;
    if (!failSafeDisableDeadline_) {
        armFailSafeDisable(status, rawError);
    } else if (expired) {
        // Reset before the task starts, so the next evaluation finds no expired deadline and
        // cannot start a second disabling for it.
        failSafeDisableDeadline_.reset();
        startFailSafeDisableTask();
    }
}

void URLFilterServiceLiveImpl::armFailSafeDisable(URLFilterRawStatus status,
                                                  const std::optional<URLFilterError>& rawError) {
    const auto deadline = deps_.clock->now() + kGracePeriod;
    // The deadline also identifies its task: fireFailSafeDisable acts only while the stored value
    // equals the one captured below.
    failSafeDisableDeadline_ = deadline;
    LogInfo(fmt::format("URLFilter fail-safe disable scheduled: status={}, disconnectError={}", name(status),
                        name(rawError)));
    // An older deadline's task would find another deadline and do nothing; cancelling it
    // keeps one sleeper at most.
    if (hasFailSafeDeadlineTask_) failSafeDeadlineTask_.cancel();
    failSafeDeadlineTask_ = runtime::spawn(runtime::poolExecutor(),
                                           afterDelay(weak_from_this(), deps_.clock, kGracePeriod,
                                                      [deadline](URLFilterServiceLiveImpl& service) {
                                                          return service.fireFailSafeDisable(deadline);
                                                      }),
                                           [](std::exception_ptr) {});
    hasFailSafeDeadlineTask_ = true;
}

void URLFilterServiceLiveImpl::startFailSafeDisableTask() {
    // The lambda captures nothing and takes the weak pointer as a parameter, because parameters
    // are kept in the coroutine's frame while captures would end with the lambda object when this
    // method returns.
    auto run = [](std::weak_ptr<URLFilterServiceLiveImpl> weakService) -> Task<void> {
        auto service = weakService.lock();
        if (!service) co_return;
        // The raw pointer stays valid because the service variable holds the object until the
        // awaited work has ended.
        auto disable = [raw = service.get()] { return raw->performFailSafeDisable(); };
        Task<void> work = service->isolated<void>(std::move(disable));
        co_await std::move(work);
    };
    runtime::spawn(runtime::poolExecutor(), run(weak_from_this()), [](std::exception_ptr) {});
}

// Does not switch the filter off itself; it reloads the preferences and rebuilds the state once
// the grace period is over.
Task<void> URLFilterServiceLiveImpl::fireFailSafeDisable(runtime::Clock::TimePoint deadline) {
    if (failSafeDisableDeadline_ != deadline) co_return;
    if (!co_await loadPreferences("fail-safe disable")) {
        // Without a fresh load there is no verdict; dropping the deadline lets a later evaluation
        // arm a new one.
        failSafeDisableDeadline_.reset();
        co_return;
    }
    co_await makeState();
    // A deadline still in place was neither cleared nor used up by evaluateFailSafeDisable, as
    // with a transitional status.
    if (failSafeDisableDeadline_ == deadline) {
        const std::string_view status = lastObservedStatus_ ? name(urlFilterRawStatus(*lastObservedStatus_)) : "unknown";
        LogInfo(fmt::format("URLFilter fail-safe disable deferred: status={}", status));
    }
}

// Runs in a task of its own after the evaluation, so the status may have changed meanwhile and is
// judged again before anything is switched off.
Task<void> URLFilterServiceLiveImpl::performFailSafeDisable() {
    if (!lastObservedStatus_) {
        LogInfo("URLFilter fail-safe disable deferred: no observed status");
        co_return;
    }
    const auto observed = urlFilterRawStatus(*lastObservedStatus_);
    if (classOf(observed) != StatusClass::failing) {
        LogInfo(fmt::format("URLFilter fail-safe disable deferred, filter is {}", name(observed)));
        co_return;
    }
    auto& manager = *deps_.manager;
    // Read before the change, so the log describes the fault and not the state after disabling.
    const auto current = urlFilterRawStatus(co_await manager.status());
    const auto error = urlFilterError(co_await manager.lastDisconnectError());
    const std::string description = fmt::format("status={}, disconnectError={}", name(current), name(error));

    // From here each outcome must reach resumeStatePublishing at the end, which is why failures
    // are caught and logged instead of thrown.
    beginTransition();
    std::exception_ptr failure;
    try {
        if (co_await setEnabled(false, false, std::nullopt))
            LogError(fmt::format("URLFilter fail-safe disabled: {}", description));
        else
            LogInfo("URLFilter fail-safe disable superseded by a newer transition");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isCancellation(failure)) {
        // The flag may have been saved although a later step failed, so the stored configuration
        // decides. If this load fails too, the value stays empty, which is not equal to false, and
        // the disabling is logged as failed.
        std::optional<bool> stillEnabled;
        try {
            co_await manager.loadFromPreferences();
            stillEnabled = manager.configuration().enabled;
        } catch (...) {
        }
        if (stillEnabled == false) {
            LogError(fmt::format("URLFilter fail-safe disable runtime refresh failed: {}", describeError(failure)));
            LogError(fmt::format("URLFilter fail-safe disabled: {}", description));
        } else {
            LogError(fmt::format("URLFilter fail-safe disable failed: {}, error={}", description, describeError(failure)));
        }
    }
    resumeStatePublishing();
}

}  // namespace tessiva::app
