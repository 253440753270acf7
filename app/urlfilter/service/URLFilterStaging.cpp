// Writing a level's PIR parameters into the system configuration, and the state query.
#include <fmt/format.h>

#include "app/urlfilter/levels/PIRAuthenticationToken.h"
#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
// 45 minutes, given in seconds.
constexpr double kPrefilterFetchIntervalSeconds = 2700;
constexpr const char* kDisplayName = "Tessiva";
}  // namespace

// Reads the stored level on each call, so staging follows the latest stored value. The table entry
// is copied into the result, which then no longer depends on the table.
URLFilterServiceLiveImpl::StagedLevel URLFilterServiceLiveImpl::chooseLevel(const std::string& credential) const {
    const auto level = storedURLFilterProtectionLevel(deps_.sharedKeychainStorage->urlFilterProtectionLevelOption());
    const auto& table = deps_.levelConfigurations();
    auto it = table.find(level);
    if (it == table.end()) throw URLFilterServiceError::configurationMissing();
    // A developer's token is used verbatim; otherwise it is built for the level.
    std::string token = it->second.pirAuthenticationToken.empty() ? makePIRAuthenticationToken(level, credential)
                                                                   : it->second.pirAuthenticationToken;
    return StagedLevel{level, it->second, std::move(token)};
}

// Stages every value on the manager first and commits them with one saveToPreferences, so the
// enabled flag is not saved apart from its level's parameters. A level without a table entry
// throws before any setter runs.
Task<void> URLFilterServiceLiveImpl::createConfiguration(std::string credential, bool enabled,
                                                         int64_t expectedGeneration) {
    auto& manager = *deps_.manager;
    auto staged = chooseLevel(credential);
    manager.setConfiguration(staged.entry.pirServerURL, staged.entry.pirPrivacyPassIssuerURL, staged.token,
                             kControlProviderBundleIdentifier);
    manager.setPrefilterFetchInterval(kPrefilterFetchIntervalSeconds);
    manager.setShouldFailClosed(false);
    manager.setEnabled(enabled);
    manager.setLocalizedDescription(kDisplayName);
    // The last check before the save: nothing is awaited between the two, so on the actor no newer
    // transition can slip in.
    if (transitionGeneration_ != expectedGeneration) throw URLFilterServiceError::superseded();

    std::exception_ptr failure;
    try {
        co_await manager.saveToPreferences();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw URLFilterServiceError::saveFailed(failure);

    if (enabled) {
        // Checked again because the save was awaited. With 5 expected and a newer transition now
        // at 6, the saved configuration stands, but the reload and the event below are skipped and
        // superseded is thrown.
        if (transitionGeneration_ != expectedGeneration) throw URLFilterServiceError::superseded();
        co_await reloadPIRParameters();
    }
    LogInfo(fmt::format("URLFilter configuration created: level={}, server={}, enabled={}", name(staged.level),
                        staged.entry.pirServerURL, enabled));
    postConfigurationChanged();
}

Task<void> URLFilterServiceLiveImpl::reloadPIRParameters() {
    std::exception_ptr failure;
    try {
        co_await deps_.manager->refreshPIRParameters();
    } catch (...) {
        failure = std::current_exception();
    }
    // Set from the outcome before the throw, so a success also clears a reload left due by an
    // earlier failure.
    needsRuntimeReload_ = failure != nullptr;
    if (failure) throw URLFilterServiceError::setEnabledFailed(failure);
}

void URLFilterServiceLiveImpl::stageLevelConfiguration(bool enabled, const std::string& credential) {
    // Disabling keeps the parameters already on the manager, so it cannot fail here on a level
    // missing from the table. When enabling, the values are only staged and still have to be saved
    // by the caller.
    if (!enabled) return;
    auto staged = chooseLevel(credential);
    deps_.manager->setConfiguration(staged.entry.pirServerURL, staged.entry.pirPrivacyPassIssuerURL, staged.token,
                                    kControlProviderBundleIdentifier);
}

// A refusal is a logged skip, not an error. Only enabling with creation allowed gives true; a
// disable returns false even if creation is allowed.
bool URLFilterServiceLiveImpl::shouldCreateConfiguration(bool enabled, bool mayCreateConfiguration) const {
    if (enabled && mayCreateConfiguration) return true;
    if (enabled) LogWarn("URLFilter enable skipped: configuration is missing and automatic creation is not allowed");
    else
        LogInfo("URLFilter disable skipped: no configuration to disable");
    return false;
}

Task<URLFilterState> URLFilterServiceLiveImpl::getState() {
    return isolated<URLFilterState>([this] { return getStateIsolated(); });
}

Task<void> URLFilterServiceLiveImpl::refreshInstalledState() {
    return isolated<void>([this] { return refreshInstalledStateIsolated(); });
}

Task<URLFilterState> URLFilterServiceLiveImpl::getStateIsolated() {
    // A suspension that began with an empty cache has no settled state, so the call falls through
    // to the cached state or a load.
    if (statePublishingSuspensions_ > 0 && settledState_) {
        LogDebug(fmt::format("URLFilter state served from the settled snapshot: enabled={}, status={}",
                             settledState_->enabled, name(settledState_->status)));
        co_return *settledState_;
    }
    if (cachedState_) co_return *cachedState_;
    co_return co_await loadAndCacheState();
}

Task<void> URLFilterServiceLiveImpl::refreshInstalledStateIsolated() {
    // A load during a change could not alter isInstalled, which follows the settled state until
    // publishing resumes.
    if (cachedState_ || statePublishingSuspensions_ != 0) co_return;
    co_await loadAndCacheState();
}

// The result is cached even if the load failed, so later getState calls can return it without
// loading again.
Task<URLFilterState> URLFilterServiceLiveImpl::loadAndCacheState() {
    try {
        co_await deps_.manager->loadFromPreferences();
    } catch (...) {
        // The state the manager shows without it.
    }
    auto state = co_await makeState();
    storeState(state);
    co_return state;
}

Task<void> URLFilterServiceLiveImpl::resetCache() {
    return isolated<void>([this] { return resetCacheIsolated(); });
}

Task<void> URLFilterServiceLiveImpl::resetCacheIsolated() {
    std::exception_ptr failure;
    try {
        co_await deps_.manager->resetPIRCache();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto error = URLFilterServiceError::resetCacheFailed(failure);
        LogError(fmt::format("URLFilter prefilter cache reset failed: {}", describeError(failure)));
        throw error;
    }
    // Reached only on success; a failed reset leaves the flag as it was.
    needsRuntimeReload_ = false;
    LogInfo("URLFilter prefilter cache reset triggered successfully");
}

}  // namespace tessiva::app
