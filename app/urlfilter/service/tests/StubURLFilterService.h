/*
 * Lets tests of code that depends on the service choose its answers by setting public fields, with
 * no manager or keychain behind them.
 */
#pragma once

#include <exception>
#include <optional>

#include "app/urlfilter/service/URLFilterService.h"

namespace tessiva::app::test_support {

// A URL-filter service that answers getState() with `state` (or throws `failure`) and
// removeConfiguration() with `removalFailure`; the rest does nothing.
class StubURLFilterService final : public URLFilterService {
public:
    // While empty, getState answers with a default state and isInstalled is false.
    std::optional<URLFilterState> state;
    std::exception_ptr failure;
    std::exception_ptr removalFailure;
    int removals = 0;

    bool isInstalled() const override { return state && state->serverURL; }
    runtime::Task<void> refreshInstalledState() override { co_return; }
    runtime::Task<void> start() override { co_return; }
    runtime::Task<void> removeConfiguration() override {
        // Counted before the failure is thrown, so attempts that fail are included.
        ++removals;
        // Thrown inside the coroutine body, so it reaches the caller through the task and not from
        // the call that creates it.
        if (removalFailure) std::rethrow_exception(removalFailure);
        co_return;
    }
    runtime::Task<void> setEnabledByUser(bool) override { co_return; }
    runtime::Task<void> syncWithProtectionSwitch() override { co_return; }
    runtime::Task<void> restoreIntentIfNeeded() override { co_return; }
    runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel) override { co_return; }
    runtime::Task<URLFilterState> getState() override {
        // Takes precedence over state when both are set.
        if (failure) std::rethrow_exception(failure);
        co_return state.value_or(URLFilterState{});
    }
    runtime::Task<void> resetCache() override { co_return; }
};

}  // namespace tessiva::app::test_support
