// Every change of the configuration's enabled flag: up to three attempts with pauses of
// 1 s and 2 s, given up as soon as a newer transition has started.
#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
constexpr int kAttempts = 3;
constexpr const char* kSupersededLine = "URLFilter setEnabled({}) superseded by a newer transition";
}  // namespace

// Returns true once an attempt goes through and false when a newer transition took over; other
// failures and cancellation are thrown. Without an expected generation, the one current at the
// start counts.
Task<bool> URLFilterServiceLiveImpl::setEnabled(bool enabled, bool mayCreateConfiguration,
                                                std::optional<int64_t> expectedGeneration) {
    const int64_t generation = expectedGeneration.value_or(transitionGeneration_);
    // Taken before the first suspension, so clearDeclinedIntent gets the intent's generation from
    // the start and not that of an intent written during the attempts.
    const int64_t intentGeneration = intentWriteGeneration_;
    std::chrono::duration<double> pause(1.0);
    if (co_await runtime::isCancelled()) throwCancellation();

    for (int attempt = 1;; ++attempt) {
        if (transitionGeneration_ != generation) {
            LogInfo(fmt::format(kSupersededLine, enabled));
            co_return false;
        }
        // A catch block cannot await, so the exception is kept and judged after it, where
        // isCancelled and the pause are awaited.
        std::exception_ptr failure;
        try {
            co_await setEnabledOnce(enabled, mayCreateConfiguration, generation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            LogInfo(fmt::format("URLFilter setEnabled({}) succeeded on attempt {}", enabled, attempt));
            co_return true;
        }
        if (isServiceError(failure, URLFilterServiceError::Kind::superseded)) {
            LogInfo(fmt::format(kSupersededLine, enabled));
            co_return false;
        }
        // Cancellation outranks the attempt's own failure: it ends the loop before any retry and
        // leaves the intent alone.
        if (co_await runtime::isCancelled()) throwCancellation();

        const auto filterError = urlFilterErrorOfFailure(failure);
        // A failed save is final when enabling but may be retried when disabling, unless
        // permission was denied or the extension cancelled. A failed load gives no filter error,
        // which differs from both codes, so it is retried in either direction.
        const bool retryable = !(enabled && isServiceError(failure, URLFilterServiceError::Kind::saveFailed)) &&
                               filterError != URLFilterError::configurationPermissionDenied &&
                               filterError != URLFilterError::extensionCancelled;
        if (!retryable) {
            clearDeclinedIntent(enabled, filterError, intentGeneration);
            LogError(fmt::format("URLFilter setEnabled({}) is not retryable after attempt {}: {}", enabled, attempt,
                                 describeError(failure)));
            std::rethrow_exception(failure);
        }
        // The third failure is passed on without a pause. The intent is not cleared here, unlike
        // after a failure that is not retryable.
        if (attempt == kAttempts) {
            LogError(fmt::format("URLFilter setEnabled({}) failed after {} attempts: {}", enabled, attempt,
                                 describeError(failure)));
            std::rethrow_exception(failure);
        }
        LogWarn(fmt::format("URLFilter setEnabled({}) failed on attempt {} (retrying in {:.1f}s): {}", enabled, attempt,
                            pause.count(), describeError(failure)));
        co_await runtime::sleep(*deps_.clock, std::chrono::duration_cast<runtime::Clock::Duration>(pause));
        pause *= 2;
        if (co_await runtime::isCancelled()) throwCancellation();
    }
}

// One attempt: load, then create the configuration or stage and save it, then reload the PIR
// parameters. The generation is compared again after awaits, because a newer transition can start
// during each of them.
Task<void> URLFilterServiceLiveImpl::setEnabledOnce(bool enabled, bool mayCreateConfiguration,
                                                    int64_t expectedGeneration) {
    auto& manager = *deps_.manager;
    const std::string credential = enabled ? deps_.credentialProvider->credential() : std::string();

    std::exception_ptr loadFailure;
    try {
        co_await manager.loadFromPreferences();
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) throw URLFilterServiceError::loadFailed(loadFailure);

    // Read before the flag is changed below; it later tells a real switch from off to on from a
    // repeated request.
    const bool wasEnabled = manager.configuration().enabled;
    const auto error = urlFilterError(co_await manager.lastDisconnectError());
    const auto status = urlFilterRawStatus(co_await manager.status());
    LogInfo(fmt::format("URLFilter setEnabled({}) disconnect error at start: disconnectError={}, status={}", enabled,
                        name(error), name(status)));
    if (enabled) recordDisconnectErrorSnapshot(error, status);

    // A missing server URL stands for a missing configuration. If none is to be created, the plain
    // return counts as success in setEnabled.
    if (!manager.configuration().pirServerURL) {
        if (transitionGeneration_ != expectedGeneration) throw URLFilterServiceError::superseded();
        if (!shouldCreateConfiguration(enabled, mayCreateConfiguration)) co_return;
        co_await createConfiguration(credential, true, expectedGeneration);
        if (enabled && !wasEnabled) levelRestartPending_ = false;
        storeState(co_await makeState());
        co_return;
    }

    stageLevelConfiguration(enabled, credential);
    manager.setEnabled(enabled);
    // Last check before the save: an attempt overtaken during the awaits above must not store its
    // flag over the newer transition's.
    if (transitionGeneration_ != expectedGeneration) throw URLFilterServiceError::superseded();

    std::exception_ptr saveFailure;
    try {
        co_await manager.saveToPreferences();
    } catch (const platform::URLFilterManagerError& managerError) {
        // An unchanged configuration is fine only if the flag already had the wanted value. With
        // wasEnabled false and enabled true the same answer means the change did not take, so it
        // becomes saveFailed.
        if (managerError.code() == platform::URLFilterManagerErrorCode::configurationUnchanged && wasEnabled == enabled)
            LogDebug("URLFilter Configuration Unchanged");
        else
            saveFailure = std::current_exception();
    } catch (...) {
        saveFailure = std::current_exception();
    }
    // A newer transition may have reloaded the shared manager while the save was under
    // way; the older change then ends as superseded, not as a failure of its own.
    if (saveFailure && transitionGeneration_ == expectedGeneration) throw URLFilterServiceError::saveFailed(saveFailure);

    if (transitionGeneration_ != expectedGeneration) {
        storeState(co_await makeState());
        throw URLFilterServiceError::superseded();
    }
    co_await reloadPIRParameters();
    // Going from off to on is the restart that a pending level change waits for, so nothing
    // remains to be retried.
    if (enabled && !wasEnabled) levelRestartPending_ = false;
    storeState(co_await makeState());
}

}  // namespace tessiva::app
