// A new protection level: the level is stored, the level's token and servers are staged,
// a running filter is restarted to load the level's prefilter and the PIR cache is reset.
// A change that fails is retried once, 5 s later.
#include <fmt/format.h>

#include "app/urlfilter/levels/PIRAuthenticationToken.h"
#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
constexpr auto kLevelRestartDelay = std::chrono::seconds(5);
constexpr const char* kLevelRestartSupersededLine = "URLFilter level restart superseded by a newer transition";
}  // namespace

Task<void> URLFilterServiceLiveImpl::setProtectionLevel(URLFilterProtectionLevel level) {
    return isolated<void>([this, level] { return setProtectionLevelIsolated(level); });
}

// Throws whenever the change is not completed, but the new level then stays stored and the restart
// stays pending.
Task<void> URLFilterServiceLiveImpl::setProtectionLevelIsolated(URLFilterProtectionLevel level) {
    const auto stored = storedURLFilterProtectionLevel(deps_.sharedKeychainStorage->urlFilterProtectionLevelOption());
    // Choosing the stored level again is skipped only if no restart is owed; after an incomplete
    // change it works as a manual retry.
    if (stored == level && !levelRestartPending_) {
        LogDebug(fmt::format("URLFilter protection level unchanged, skipping: {}", name(level)));
        co_return;
    }
    // Staging a level other than the one stored would leave the extension reading the
    // old level: without the level stored, nothing else changes.
    const std::string text = std::to_string(static_cast<int>(level));
    // The level is stored as decimal text, so a level with the value 2 becomes the single
    // character 2.
    const KeychainStatus status =
        deps_.keychain->set(fullKey(KeychainItemKey::urlFilterProtectionLevelOption),
                            KeychainBytes(text.begin(), text.end()), kSharedKeychainAccessGroup, kSharedKeychainService);
    // Thrown before the transition begins, so a failed write leaves an earlier retry and the
    // running transition undisturbed.
    if (status != kKeychainSuccess) throw URLFilterLevelWriteError(status);

    if (hasLevelRestartTask_) levelRestartTask_.cancel();
    hasLevelRestartTask_ = false;
    // Set before the work starts, so that any failure below leaves the restart marked as owed.
    levelRestartPending_ = true;
    LogInfo(fmt::format("URLFilter configuration saved: level={}", name(level)));
    const int64_t generation = beginTransition();

    std::exception_ptr failure;
    try {
        if (co_await completeLevelChange(generation)) {
            resumeStatePublishing();
            co_return;
        }
        // A false result becomes the same error that a superseded token refresh throws, so both
        // take one path below.
        throw URLFilterServiceError::superseded();
    } catch (...) {
        failure = std::current_exception();
    }
    LogWarn(fmt::format("URLFilter level change incomplete, restart pending: {}", describeError(failure)));
    // After a newer transition or a cancellation no retry is armed. The pending mark stays, and a
    // later switch from off to on settles it.
    if (!isServiceError(failure, URLFilterServiceError::Kind::superseded) && !isCancellation(failure))
        scheduleLevelRestart();
    resumeStatePublishing();
    std::rethrow_exception(failure);
}

// Returns false when a newer transition stops the restart; a newer transition found during the
// token refresh is thrown as superseded instead.
Task<bool> URLFilterServiceLiveImpl::completeLevelChange(int64_t operationGeneration) {
    auto& manager = *deps_.manager;
    const bool refreshed = co_await refreshAuthenticationToken(operationGeneration);
    // False covers a level without an entry, a missing configuration, one already staged and a
    // failed step alike. A successful refresh has already reloaded the PIR parameters, so only the
    // false case does it here.
    if (!refreshed) {
        if (transitionGeneration_ != operationGeneration) throw URLFilterServiceError::superseded();
        std::exception_ptr failure;
        try {
            co_await manager.refreshPIRParameters();
        } catch (...) {
            failure = std::current_exception();
        }
        // Remembers a failed reload, so that the next refreshAuthenticationToken does not skip its
        // work just because the stored values already match.
        needsRuntimeReload_ = failure != nullptr;
        if (failure) std::rethrow_exception(failure);
    }
    try {
        co_await manager.loadFromPreferences();
    } catch (...) {
        // The state below shows what the manager holds without it.
    }
    const auto state = co_await makeState();

    // Both the user's intent and the protection switch must be on; otherwise a level change would
    // turn on a filter that is meant to be off.
    if (deps_.sharedKeychainStorage->urlFilterEnabled() && deps_.sharedSettingsStorage->protectionEnabled()) {
        // Restarting makes the extension load the new level's prefilter.
        if (state.enabled && !co_await setEnabled(false, false, operationGeneration)) {
            LogInfo(kLevelRestartSupersededLine);
            co_return false;
        }
        // Off and on share one generation, so a newer transition that starts between them prevents
        // the filter from being switched on again here.
        if (!co_await setEnabled(true, false, operationGeneration)) {
            LogInfo(kLevelRestartSupersededLine);
            co_return false;
        }
    }
    // Cleared before the cache reset: the filter already runs with the new level, and a failed
    // reset is logged but causes no retry.
    levelRestartPending_ = false;

    std::exception_ptr resetFailure;
    try {
        co_await resetCacheIsolated();
    } catch (...) {
        resetFailure = std::current_exception();
    }
    if (resetFailure)
        LogWarn(fmt::format("URLFilter prefilter cache reset failed after level change: {}", describeError(resetFailure)));
    co_return true;
}

// The retry is tied to the current generation. If it is 7 now and another transition makes it 8
// within the delay, the retry is dropped.
void URLFilterServiceLiveImpl::scheduleLevelRestart() {
    const int64_t expected = transitionGeneration_;
    if (hasLevelRestartTask_) levelRestartTask_.cancel();
    levelRestartTask_ = runtime::spawn(runtime::poolExecutor(),
                                       afterDelay(weak_from_this(), deps_.clock, kLevelRestartDelay,
                                                  [expected](URLFilterServiceLiveImpl& service) {
                                                      return service.resumePendingLevelRestart(expected);
                                                  }),
                                       [](std::exception_ptr) {});
    hasLevelRestartTask_ = true;
}

// A failed retry is logged and not scheduled again. The restart stays pending, so choosing the
// level again or switching the filter on can still complete it.
Task<void> URLFilterServiceLiveImpl::resumePendingLevelRestart(int64_t expectedGeneration) {
    if (!levelRestartPending_ || transitionGeneration_ != expectedGeneration) {
        LogDebug("URLFilter level restart retry dropped: nothing pending or a newer transition took over");
        co_return;
    }
    const int64_t generation = beginTransition();
    std::exception_ptr failure;
    try {
        if (co_await completeLevelChange(generation)) LogInfo("URLFilter level restart retry completed");
        else
            LogInfo("URLFilter level restart retry superseded by a newer transition");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) LogWarn(fmt::format("URLFilter level restart retry failed: {}", describeError(failure)));
    resumeStatePublishing();
}

// Returns true only if the level's values were staged, saved and reloaded. Without an expected
// generation the checks for a newer transition are left out.
Task<bool> URLFilterServiceLiveImpl::refreshAuthenticationToken(std::optional<int64_t> expectedGeneration) {
    auto& manager = *deps_.manager;
    const auto level = storedURLFilterProtectionLevel(deps_.sharedKeychainStorage->urlFilterProtectionLevelOption());
    const auto& table = deps_.levelConfigurations();
    const auto entry = table.find(level);
    if (entry == table.end()) co_return false;
    const std::string credential = deps_.credentialProvider->credential();
    if (!co_await loadPreferences("token refresh")) co_return false;
    const auto current = manager.configuration();
    // Updates an existing configuration only and does not create one.
    if (!current.pirServerURL) co_return false;

    const auto& wanted = entry->second;
    // A token given in the level's entry takes precedence; one is made from level and credential
    // only when the entry has none.
    const std::string token = wanted.pirAuthenticationToken.empty() ? makePIRAuthenticationToken(level, credential)
                                                                    : wanted.pirAuthenticationToken;
    // Token, server and issuer must all match and no reload may be owed. If only the issuer
    // differs, the whole configuration is staged and saved again.
    if (current.pirAuthenticationToken == token && current.pirServerURL == wanted.pirServerURL &&
        current.pirPrivacyPassIssuerURL == wanted.pirPrivacyPassIssuerURL && !needsRuntimeReload_) {
        LogDebug("URLFilter token refresh skipped: configuration already staged");
        co_return false;
    }
    std::exception_ptr failure;
    try {
        manager.setConfiguration(wanted.pirServerURL, wanted.pirPrivacyPassIssuerURL, token,
                                 kControlProviderBundleIdentifier);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LogWarn(fmt::format("URLFilter token staging failed: {}", describeError(failure)));
        co_return false;
    }
    // Thrown rather than returned as false, because completeLevelChange answers false by
    // continuing with its own reload.
    if (expectedGeneration && *expectedGeneration != transitionGeneration_) throw URLFilterServiceError::superseded();

    try {
        co_await manager.saveToPreferences();
    } catch (const platform::URLFilterManagerError& managerError) {
        // Unchanged is no failure here: when only an owed reload led to this point, the values
        // already match and the reload below is still needed.
        if (managerError.code() == platform::URLFilterManagerErrorCode::configurationUnchanged)
            LogDebug("URLFilter Configuration Unchanged");
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LogWarn(fmt::format("URLFilter token refresh failed: {}", describeError(failure)));
        co_return false;
    }
    if (expectedGeneration && *expectedGeneration != transitionGeneration_) throw URLFilterServiceError::superseded();

    try {
        co_await manager.refreshPIRParameters();
    } catch (...) {
        failure = std::current_exception();
    }
    needsRuntimeReload_ = failure != nullptr;
    if (failure) {
        LogWarn(fmt::format("URLFilter token refresh PIR reload failed: {}", describeError(failure)));
        co_return false;
    }
    co_return true;
}

}  // namespace tessiva::app
