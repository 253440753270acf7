/*
 * Keeps the last recorded outcome of the Safari blockers and of the Mail blocker in user defaults,
 * with a copy in memory, and turns the Safari outcomes into the status shown to the user. A start
 * raises a per-blocker counter and posts a loading update. An end first stores the outcome, if
 * there is one to record, then lowers the counter, then derives the state and posts it. The
 * derived status is worked out anew on each query from the stored state, the counter and the
 * enabled check; it is not stored itself.
 */
#include "app/pipeline/state/BlockerStateService.h"

#include "app/pipeline/reload/SafariError.h"
#include "app/pipeline/state/StateCoding.h"
#include "app/storage/settings/SettingsKey.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

using SafariExtension::ExtensionError;
using SafariExtension::State;
using SafariExtension::Status;

// Each type has its own key, so writing one blocker's state leaves the others alone. There is no
// default label: a type added without a case would fall through to the final return and share the
// key of advanced.
SettingsKey stateKey(SafariBlockerType type) {
    switch (type) {
        case SafariBlockerType::general: return SettingsKey::generalExtensionState;
        case SafariBlockerType::privacy: return SettingsKey::privacyExtensionState;
        case SafariBlockerType::security: return SettingsKey::securityExtensionState;
        case SafariBlockerType::socialWidgetsAndAnnoyances: return SettingsKey::socialWidgetsAndAnnoyancesExtensionState;
        case SafariBlockerType::other: return SettingsKey::otherExtensionState;
        case SafariBlockerType::custom: return SettingsKey::customExtensionState;
        case SafariBlockerType::advanced: break;
    }
    return SettingsKey::advancedExtensionState;
}

std::string keyName(SafariBlockerType type) { return std::string(rawValue(stateKey(type))); }

// Copies the characters without a terminator, so readers must take the length from the data's
// size, as loadState does.
platform::PreferenceData bytesOf(const std::string& text) { return platform::PreferenceData(text.begin(), text.end()); }

}  // namespace

SafariExtensionStateStorageImpl::SafariExtensionStateStorageImpl(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

// Takes no lock: getState calls it with mutex_ held, and std::mutex can't be locked twice by one
// thread. Missing and undecodable data both come back as nullopt; only the log tells them apart.
std::optional<State> SafariExtensionStateStorageImpl::loadState(SafariBlockerType type) {
    const auto data = defaults_->dataForKey(keyName(type));
    if (!data) {
        // Nothing stored yet (a first start): not an error of the program.
        LogWarn("Empty storage for: " + std::string(rawValue(type)));
        return std::nullopt;
    }
    try {
        // The view borrows the bytes of data, which stays alive until the function returns.
        return SafariExtension::decodeState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (const std::exception& e) {
        // A decoding failure ends here instead of reaching the caller. The bad bytes stay in the
        // defaults until the next updateState for this type overwrites them.
        LogError(std::string("Error decoding extension state: ") + e.what());
        return std::nullopt;
    }
}

std::optional<State> SafariExtensionStateStorageImpl::getState(SafariBlockerType type) {
    // Held across the read of the defaults too, so an updateState can't land between loading and
    // caching and then be hidden by the older value.
    std::lock_guard guard(mutex_);
    if (auto it = stateHolder_.find(type); it != stateHolder_.end()) return it->second;
    auto loaded = loadState(type);
    // Only a successful load is cached. After a miss the next call reads the defaults again and
    // logs again.
    if (loaded) stateHolder_[type] = *loaded;
    return loaded;
}

void SafariExtensionStateStorageImpl::updateState(SafariBlockerType type, const State& state) {
    // One lock covers the cache and the defaults, so two concurrent updates reach both in the same
    // order.
    std::lock_guard guard(mutex_);
    stateHolder_[type] = state;
    defaults_->set(keyName(type), bytesOf(SafariExtension::encodeState(state)));
}

void SafariExtensionStateStorageImpl::incrementInProgress(SafariBlockerType type) {
    std::lock_guard guard(mutex_);
    // operator[] creates a missing entry at 0, so the first start gives 1.
    ++extensionsInProgress_[type];
}

void SafariExtensionStateStorageImpl::decrementInProgress(SafariBlockerType type) {
    std::lock_guard guard(mutex_);
    auto& count = extensionsInProgress_[type];
    // Stops at 0: 2 becomes 1, 1 becomes 0, and 0 stays 0. An end without a start must not give
    // -1, because isInProgress takes any nonzero count as running.
    count = count >= 2 ? count - 1 : 0;
}

bool SafariExtensionStateStorageImpl::isInProgress(SafariBlockerType type) {
    std::lock_guard guard(mutex_);
    // Uses find rather than operator[], so asking adds no entry to the map.
    auto it = extensionsInProgress_.find(type);
    return it != extensionsInProgress_.end() && it->second != 0;
}

SafariExtensionStateServiceImpl::SafariExtensionStateServiceImpl(std::shared_ptr<EventBus> eventBus,
                                                                 std::shared_ptr<SafariExtensionStatusManager> manager,
                                                                 std::shared_ptr<SafariExtensionStateStorage> storage)
    : eventBus_(std::move(eventBus)), manager_(std::move(manager)), storage_(std::move(storage)) {}

void SafariExtensionStateServiceImpl::post(CurrentExtensionState state, SafariExtensionActivity activity) {
    eventBus_->post(AppEvent::safariExtensionUpdate, SafariExtensionUpdate{std::move(state), activity});
}

void SafariExtensionStateServiceImpl::activityStart(SafariBlockerType type, SafariExtensionActivity::Kind kind) {
    // Raised before the post, so whoever queries the state in response to the update already gets
    // loading.
    storage_->incrementInProgress(type);
    // Built without reading the storage: the update carries zero counts and no error, while the
    // stored state stays as it was for the end to report.
    CurrentExtensionState loading{type, Status::loading, State{ConversionInfo::zero(), std::nullopt}};
    post(std::move(loading), SafariExtensionActivity{kind, SafariExtensionActivity::ProcessPhase::start});
}

runtime::Task<void> SafariExtensionStateServiceImpl::activityEnd(SafariBlockerType type,
                                                                 SafariExtensionActivity::Kind kind) {
    // Must come before getState, or this activity would still count and its own end would be
    // posted as loading. With a conversion and a reload both running, the first end takes 2 to 1
    // and still posts loading; the second takes 1 to 0 and posts the real status.
    storage_->decrementInProgress(type);
    CurrentExtensionState current = co_await getState(type);
    post(std::move(current), SafariExtensionActivity{kind, SafariExtensionActivity::ProcessPhase::end});
}

runtime::Task<void> SafariExtensionStateServiceImpl::onStartConversion(SafariBlockerType type) {
    LogDebug("Conversion started: " + std::string(rawValue(type)));
    activityStart(type, SafariExtensionActivity::Kind::conversion);
    co_return;
}

runtime::Task<void> SafariExtensionStateServiceImpl::onStartReload(SafariBlockerType type) {
    LogDebug("Reload started: " + std::string(rawValue(type)));
    activityStart(type, SafariExtensionActivity::Kind::reload);
    co_return;
}

runtime::Task<void> SafariExtensionStateServiceImpl::onEndConversion(SafariConversionResult result) {
    const auto type = result.blockerType;
    LogDebug("Conversion ended: " + std::string(rawValue(type)));
    // Null when the result holds no error, which is the case the last branch reads as
    // ConversionInfo.
    const auto* error = std::get_if<BlockerConversionError>(&result.conversionInfo);
    if (error && error->kind == BlockerConversionError::Kind::cancelled) {
        // A newer run took over: nothing failed, and the blocker keeps what it showed.
        LogInfo("Conversion of " + std::string(rawValue(type)) + " failed: " + error->description());
    } else if (error) {
        LogError("Conversion of " + std::string(rawValue(type)) + " failed: " + error->description());
        // Replaces the earlier counts as well as the error. The converter error then outlasts
        // later reloads, see onEndReload, until a conversion succeeds.
        storage_->updateState(type, State{ConversionInfo::undetermined(), ExtensionError::converterError()});
    } else {
        // A good conversion clears whatever error was stored, including one left by a failed
        // reload.
        storage_->updateState(type, State{std::get<ConversionInfo>(result.conversionInfo), std::nullopt});
    }
    // Runs for a cancelled conversion too: its start raised the counter, and without this the
    // blocker would stay loading.
    co_await activityEnd(type, SafariExtensionActivity::Kind::conversion);
}

// Leaves the counter alone because no activity started, so a blocker that is busy at this moment
// is still posted as loading.
runtime::Task<void> SafariExtensionStateServiceImpl::announce(SafariBlockerType type) {
    CurrentExtensionState current = co_await getState(type);
    post(std::move(current), SafariExtensionActivity{SafariExtensionActivity::Kind::reload,
                                                     SafariExtensionActivity::ProcessPhase::end});
}

runtime::Task<void> SafariExtensionStateServiceImpl::onEndReload(ReloadOutcome outcome) {
    const auto type = outcome.type;
    LogDebug("Reload ended: " + std::string(rawValue(type)));
    // A superseded run only closes its activity; the newer run records the outcome.
    if (!outcome.superseded) {
        const auto stored = storage_->getState(type);
        // A cancelled reload records nothing new; with nothing stored it stores nothing.
        if (!(outcome.cancelled && !stored)) {
            // A reload doesn't change what was converted, so the counts carry over, or are zero
            // when nothing was stored. The error starts empty, which is how a good reload clears
            // an earlier Safari error.
            State next{stored ? stored->rulesInfo : ConversionInfo::zero(), std::nullopt};
            if (outcome.cancelled) {
                // stored can't be empty here: the condition above lets a cancelled reload through
                // only when there is a stored state.
                next.error = stored->error;
            } else if (stored && stored->error && stored->error->kind == ExtensionError::Kind::converterError) {
                // Tested before the reload's own error, so a converter error survives both a good
                // and a failed reload; only a new conversion can remove it.
                next.error = ExtensionError::converterError();
            } else if (outcome.error) {
                // Only the description text is kept, not the domain, code or user info of the
                // original error.
                next.error = ExtensionError::safariError(SafariError::from(*outcome.error).description());
            }
            storage_->updateState(type, next);
        }
    }
    // Outside the condition, so superseded and cancelled reloads also lower the counter their
    // start raised.
    co_await activityEnd(type, SafariExtensionActivity::Kind::reload);
}

// The first match wins: a running activity, then a disabled extension, then nothing stored, then
// the stored error, then discarded rules, and otherwise ok.
runtime::Task<CurrentExtensionState> SafariExtensionStateServiceImpl::getState(SafariBlockerType type) {
    // Read once, before the enabled check may suspend; the rest of the method works on this copy.
    const auto stored = storage_->getState(type);
    std::optional<Status> verdict;
    // While something runs the status is loading whatever the extension's setting, so the manager
    // isn't asked.
    if (storage_->isInProgress(type)) {
        verdict = Status::loading;
    } else if (!co_await manager_->checkIfExtensionEnabled(type)) {
        verdict = Status::disabled;
    }
    if (!stored) {
        // A disabled or busy blocker with nothing stored still reports that verdict; unknown is
        // left for an enabled, idle one.
        co_return CurrentExtensionState{type, verdict.value_or(Status::unknown),
                                        State{ConversionInfo::undetermined(), std::nullopt}};
    }
    if (verdict) {
        // The verdict hides the stored error but keeps the counts. The stored state itself isn't
        // changed, so the error shows again once the blocker is enabled and idle.
        co_return CurrentExtensionState{type, *verdict, State{stored->rulesInfo, std::nullopt}};
    }
    Status status = Status::ok;
    if (stored->error) {
        status = stored->error->kind == ExtensionError::Kind::converterError ? Status::converterError
                                                                             : Status::safariError;
    } else if (stored->rulesInfo.discardedSafariRules > 0 && type != SafariBlockerType::advanced) {
        // Reached only without a stored error. With 5 discarded rules a type such as custom gets
        // limitExceeded, while advanced is exempt and stays ok.
        status = Status::limitExceeded;
    }
    co_return CurrentExtensionState{type, status, *stored};
}

MailExtensionStateStorageImpl::MailExtensionStateStorageImpl(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

void MailExtensionStateStorageImpl::updateState(const MailExtension::State& state) {
    std::lock_guard guard(mutex_);
    cachedState_ = state;
    defaults_->set(std::string(rawValue(SettingsKey::mailExtensionState)), bytesOf(MailExtension::encodeState(state)));
}

void MailExtensionStateStorageImpl::setInProgress(bool inProgress) {
    std::lock_guard guard(mutex_);
    // A flag, not a count as for the Safari blockers: a single false ends the progress however
    // many times true was set.
    isInProgressFlag_ = inProgress;
}

bool MailExtensionStateStorageImpl::isInProgress() {
    std::lock_guard guard(mutex_);
    return isInProgressFlag_;
}

std::optional<MailExtension::State> MailExtensionStateStorageImpl::state() {
    std::lock_guard guard(mutex_);
    if (cachedState_) return cachedState_;
    const auto data = defaults_->dataForKey(std::string(rawValue(SettingsKey::mailExtensionState)));
    // Unlike the Safari storage, nothing stored is not logged.
    if (!data) return std::nullopt;
    try {
        // The decoded value isn't put in cachedState_, so until the first updateState each call
        // reads and decodes the defaults again.
        return MailExtension::decodeState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (const std::exception& e) {
        LogError(std::string("Error decoding mail extension state: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace tessiva::app
