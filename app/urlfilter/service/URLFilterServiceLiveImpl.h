#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/events/EventBus.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"
#include "app/urlfilter/service/URLFilterCredentialProvider.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "platform/urlfiltermanager/URLFilterManager.h"
#include "shared/locks/UnfairLock.h"

namespace tessiva::app {

// The control provider of the product's URL-filter configuration.
inline constexpr const char* kControlProviderBundleIdentifier = "com.brakvel.safari.Brakvel.Sievelet";

// Whether a configuration is installed, for synchronous readers on any thread.
class InstalledSnapshot {
public:
    bool value() const;
    void set(bool installed);

private:
    mutable UnfairLock lock_;
    bool value_ = false;
};

// A disconnect error and the status seen with it when it was recorded.
struct DisconnectErrorSnapshot {
    URLFilterError error;
    URLFilterRawStatus status;
};

struct URLFilterServiceDependencies {
    std::shared_ptr<EventBus> eventBus;
    // Reads of the intent and the level; writes go through `keychain`.
    std::shared_ptr<SharedKeychainStorage> sharedKeychainStorage;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<SharedSettingsStorage> sharedSettingsStorage;
    std::shared_ptr<platform::URLFilterManager> manager;
    std::shared_ptr<URLFilterCredentialProvider> credentialProvider;
    // The effective level table.
    std::function<const URLFilterLevelTable&()> levelConfigurations;
    std::shared_ptr<runtime::Clock> clock;
};

// The URL-filter service over the system manager: an actor, reentrant at each await.
// Two counters order concurrent work: every configuration change takes a new
// transition generation (older work ends as superseded and never saves over it), every
// write of the user's intent a new intent generation (a late result never clears a
// newer intent). While a change is in flight readers see the state settled before it,
// and one "URLFilterConfigurationChanged" follows the outermost change.
class URLFilterServiceLiveImpl final : public URLFilterService,
                                       private runtime::Actor,
                                       public std::enable_shared_from_this<URLFilterServiceLiveImpl> {
public:
    // Tasks that outlive a call hold the service weakly, so it lives in a shared_ptr.
    static std::shared_ptr<URLFilterServiceLiveImpl> make(URLFilterServiceDependencies dependencies);
    ~URLFilterServiceLiveImpl() override;

    bool isInstalled() const override { return installedSnapshot_.value(); }
    runtime::Task<void> refreshInstalledState() override;
    runtime::Task<void> start() override;
    runtime::Task<void> removeConfiguration() override;
    runtime::Task<void> setEnabledByUser(bool enabled) override;
    runtime::Task<void> syncWithProtectionSwitch() override;
    runtime::Task<void> restoreIntentIfNeeded() override;
    runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel level) override;
    runtime::Task<URLFilterState> getState() override;
    runtime::Task<void> resetCache() override;

    // For tests: the counters, read on the actor.
    struct Counters {
        int64_t transitionGeneration;
        int64_t intentWriteGeneration;
        int64_t statePublishingSuspensions;
        bool needsRuntimeReload;
        bool levelRestartPending;
    };
    runtime::Task<Counters> counters();

private:
    explicit URLFilterServiceLiveImpl(URLFilterServiceDependencies dependencies);

    // State and start-up.
    runtime::Task<void> startIsolated();
    runtime::Task<bool> loadPreferences(const char* logContext);
    runtime::Task<URLFilterState> makeState(std::optional<URLFilterRawStatus> statusOverride = std::nullopt);
    void storeState(URLFilterState state);
    const std::optional<URLFilterState>& visibleState() const;
    void refreshInstalledSnapshot();
    void suspendStatePublishing();
    void resumeStatePublishing();
    // Starts a transition of its own: publishing suspended, an armed fail-safe dropped,
    // the new transition generation returned. Older work stops at its next check.
    int64_t beginTransition();
    // Sleeps `delay` on the clock, then makes `call` on the service, unless the task was
    // cancelled or the service is gone (delayed work holds the service weakly).
    static runtime::Task<void> afterDelay(std::weak_ptr<URLFilterServiceLiveImpl> service,
                                          std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration delay,
                                          std::function<runtime::Task<void>(URLFilterServiceLiveImpl&)> call);
    runtime::Task<void> enforceFilterOwnership();
    runtime::Task<void> syncWithProtectionSwitchIsolated();
    void startObservationTasks();
    void evaluateFailSafeDisable(const URLFilterState& state, const std::optional<URLFilterError>& rawError);

    // Transitions, intent and removal.
    runtime::Task<void> applyAutomaticTransition(bool target);
    bool checkAutomaticTransitionPreconditions() const;
    runtime::Task<void> setEnabledByUserIsolated(bool enabled);
    runtime::Task<void> stageDisabledConfiguration();
    runtime::Task<void> removeConfigurationIsolated();
    void clearDeclinedIntent(bool enabled, std::optional<URLFilterError> filterError, int64_t intentGeneration);
    void clearFailSafeDisable(const char* reason);
    // Stores the intent; the keychain's status (a failure is logged by the keychain).
    KeychainStatus storeIntent(bool enabled);
    // Increments the intent generation, then stores the intent.
    void writeIntent(bool enabled);
    runtime::Task<void> restoreIntentIfNeededIsolated();

    // The enabling engine.
    runtime::Task<bool> setEnabled(bool enabled, bool mayCreateConfiguration, std::optional<int64_t> expectedGeneration);
    runtime::Task<void> setEnabledOnce(bool enabled, bool mayCreateConfiguration, int64_t expectedGeneration);

    // Configuration staging and the state query.
    struct StagedLevel {
        URLFilterProtectionLevel level;
        URLFilterLevelConfiguration entry;
        std::string token;
    };
    StagedLevel chooseLevel(const std::string& credential) const;
    runtime::Task<void> createConfiguration(std::string credential, bool enabled, int64_t expectedGeneration);
    void stageLevelConfiguration(bool enabled, const std::string& credential);
    bool shouldCreateConfiguration(bool enabled, bool mayCreateConfiguration) const;
    // Has the running filter take up the saved parameters; a failure marks the runtime
    // for a reload and is thrown as setEnabledFailed.
    runtime::Task<void> reloadPIRParameters();
    runtime::Task<URLFilterState> getStateIsolated();
    runtime::Task<void> refreshInstalledStateIsolated();
    runtime::Task<URLFilterState> loadAndCacheState();
    runtime::Task<void> resetCacheIsolated();

    // The protection-level change.
    runtime::Task<void> setProtectionLevelIsolated(URLFilterProtectionLevel level);
    runtime::Task<bool> completeLevelChange(int64_t operationGeneration);
    void scheduleLevelRestart();
    runtime::Task<void> resumePendingLevelRestart(int64_t expectedGeneration);
    runtime::Task<bool> refreshAuthenticationToken(std::optional<int64_t> expectedGeneration);

    // Status and configuration observation.
    runtime::Task<void> handleStatusChange(platform::URLFilterManagerStatus status);
    runtime::Task<void> publishConfigurationChange();
    static runtime::Task<void> observeStatus(std::weak_ptr<URLFilterServiceLiveImpl> service,
                                             runtime::AsyncStream<platform::URLFilterManagerStatus> updates);
    static runtime::Task<void> observeConfiguration(std::weak_ptr<URLFilterServiceLiveImpl> service,
                                                    runtime::AsyncStream<platform::URLFilterConfigurationChange> updates);

    // The fail-safe disable.
    void armFailSafeDisable(URLFilterRawStatus status, const std::optional<URLFilterError>& rawError);
    runtime::Task<void> fireFailSafeDisable(runtime::Clock::TimePoint deadline);
    runtime::Task<void> performFailSafeDisable();
    void startFailSafeDisableTask();

    // The stale disconnect error.
    void recordDisconnectErrorSnapshot(std::optional<URLFilterError> error, URLFilterRawStatus status);
    void scheduleDisconnectErrorExpiry();
    void clearDisconnectErrorSnapshot();
    runtime::Task<void> expireDisconnectErrorSnapshot(uint64_t snapshotSequence);

    void postConfigurationChanged();

    URLFilterServiceDependencies deps_;

    std::optional<platform::URLFilterManagerStatus> lastObservedStatus_;
    InstalledSnapshot installedSnapshot_;
    std::optional<URLFilterState> cachedState_;
    std::optional<runtime::Clock::TimePoint> failSafeDisableDeadline_;
    bool needsRuntimeReload_ = false;
    std::optional<DisconnectErrorSnapshot> disconnectErrorSnapshot_;
    runtime::TaskHandle disconnectErrorSnapshotTask_;
    bool hasDisconnectErrorSnapshotTask_ = false;
    // Which recording an expiry task belongs to; a superseded task finds another value.
    uint64_t disconnectErrorSnapshotSequence_ = 0;
    std::optional<URLFilterError> lastDerivedDisconnectError_;
    int64_t transitionGeneration_ = 0;
    bool levelRestartPending_ = false;
    runtime::TaskHandle levelRestartTask_;
    bool hasLevelRestartTask_ = false;
    runtime::TaskHandle statusObservationTask_;
    runtime::TaskHandle configObservationTask_;
    bool observing_ = false;
    // The subscriptions the loops read; finished when the service ends, so a loop ends
    // even when it had not reached its first wait when it was cancelled.
    runtime::AsyncStream<platform::URLFilterManagerStatus> statusUpdates_;
    runtime::AsyncStream<platform::URLFilterConfigurationChange> configurationUpdates_;
    runtime::TaskHandle failSafeDeadlineTask_;
    bool hasFailSafeDeadlineTask_ = false;
    int64_t statePublishingSuspensions_ = 0;
    int64_t intentWriteGeneration_ = 0;
    std::optional<URLFilterState> settledState_;
};

}  // namespace tessiva::app
