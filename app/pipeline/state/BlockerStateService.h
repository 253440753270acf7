/*
 * Declares how the outcomes of conversions and reloads are kept and published. The Safari service
 * implements both delegates, so the running work reports its starts and ends to it; it records
 * through a storage interface, asks the status manager whether an extension is enabled, and posts
 * updates on the event bus. The storage holds the facts, the service derives the status. The Mail
 * side is simpler: its service passes calls on to its storage and posts nothing.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/events/EventBus.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/state/BlockerState.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// Hears of the start and end of a conversion. Each start needs exactly one end, also when the run
// is cancelled, because the implementation below counts starts and shows the blocker as loading
// until the ends match.
class ConversionStateDelegate {
public:
    virtual ~ConversionStateDelegate() = default;
    virtual runtime::Task<void> onStartConversion(SafariBlockerType type) = 0;
    // Taken by value, so a coroutine owns the result and can still use it after suspending.
    virtual runtime::Task<void> onEndConversion(SafariConversionResult result) = 0;
};

// What started or ended, posted with the blocker's state as "SafariExtensionUpdate".
struct SafariExtensionActivity {
    // reload with end doesn't prove that a reload ran: announce posts the same pair.
    enum class Kind { conversion, reload };
    enum class ProcessPhase { start, end };
    Kind kind;
    ProcessPhase phase;
    bool operator==(const SafariExtensionActivity&) const = default;
};

// The payload of "SafariExtensionUpdate".
struct SafariExtensionUpdate {
    // A snapshot taken for the post. For a start it is a loading placeholder with zero counts, not
    // the stored state.
    CurrentExtensionState state;
    SafariExtensionActivity activity;
};

// Holds what was recorded, not what is shown. An empty getState means nothing usable is stored;
// incrementInProgress and decrementInProgress must be called in pairs.
class SafariExtensionStateStorage {
public:
    virtual ~SafariExtensionStateStorage() = default;
    virtual std::optional<SafariExtension::State> getState(SafariBlockerType type) = 0;
    virtual void updateState(SafariBlockerType type, const SafariExtension::State& state) = 0;
    virtual void incrementInProgress(SafariBlockerType type) = 0;
    virtual void decrementInProgress(SafariBlockerType type) = 0;
    virtual bool isInProgress(SafariBlockerType type) = 0;
};

// Each blocker's state as JSON in the standard user defaults, cached once read; and
// the per-blocker count of conversions and reloads still running.
class SafariExtensionStateStorageImpl final : public SafariExtensionStateStorage {
public:
    explicit SafariExtensionStateStorageImpl(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    std::optional<SafariExtension::State> getState(SafariBlockerType type) override;
    void updateState(SafariBlockerType type, const SafariExtension::State& state) override;
    void incrementInProgress(SafariBlockerType type) override;
    void decrementInProgress(SafariBlockerType type) override;
    bool isInProgress(SafariBlockerType type) override;

private:
    // Reads the defaults past the cache and doesn't lock; getState calls it while holding mutex_.
    std::optional<SafariExtension::State> loadState(SafariBlockerType type);

    std::shared_ptr<platform::UserDefaults> defaults_;
    // Guards both maps and is also held during access to the defaults, so the cached and the
    // stored state change together.
    std::mutex mutex_;
    // Has an entry only for types that were written or successfully loaded in this process; a
    // missing entry means the defaults must be asked.
    std::map<SafariBlockerType, SafariExtension::State> stateHolder_;
    // A count, because a conversion and a reload of one blocker can overlap. It is never written
    // to the defaults, so a run cut off by the program's exit doesn't leave the blocker loading at
    // the next start.
    std::map<SafariBlockerType, int64_t> extensionsInProgress_;
};

// Joins both delegates with the query, so one object can be handed to the converting and the
// reloading side and also be asked for the current state.
class SafariExtensionStateService : public ConversionStateDelegate, public ReloadExtensionDelegate {
public:
    virtual runtime::Task<CurrentExtensionState> getState(SafariBlockerType type) = 0;
};

// Records every conversion's and reload's outcome, posts each start and end, and
// derives what the user is shown.
class SafariExtensionStateServiceImpl final : public SafariExtensionStateService {
public:
    SafariExtensionStateServiceImpl(std::shared_ptr<EventBus> eventBus,
                                    std::shared_ptr<SafariExtensionStatusManager> manager,
                                    std::shared_ptr<SafariExtensionStateStorage> storage);

    runtime::Task<void> onStartConversion(SafariBlockerType type) override;
    runtime::Task<void> onEndConversion(SafariConversionResult result) override;
    runtime::Task<void> onStartReload(SafariBlockerType type) override;
    runtime::Task<void> onEndReload(ReloadOutcome outcome) override;
    // Posts the blocker's state as a reload's end does, after it was switched elsewhere.
    runtime::Task<void> announce(SafariBlockerType type);
    runtime::Task<CurrentExtensionState> getState(SafariBlockerType type) override;

private:
    void activityStart(SafariBlockerType type, SafariExtensionActivity::Kind kind);
    // Call it after the outcome is stored, since it reads the state back to post it.
    runtime::Task<void> activityEnd(SafariBlockerType type, SafariExtensionActivity::Kind kind);
    void post(CurrentExtensionState state, SafariExtensionActivity activity);

    std::shared_ptr<EventBus> eventBus_;
    std::shared_ptr<SafariExtensionStatusManager> manager_;
    std::shared_ptr<SafariExtensionStateStorage> storage_;
};

class MailExtensionStateStorage {
public:
    virtual ~MailExtensionStateStorage() = default;
    virtual void updateState(const MailExtension::State& state) = 0;
    virtual std::optional<MailExtension::State> state() = 0;
    // A Mail ruleset update is running; kept in memory only.
    virtual void setInProgress(bool inProgress) = 0;
    virtual bool isInProgress() = 0;
};

// The Mail blocker's state as JSON under "mailExtensionState".
class MailExtensionStateStorageImpl final : public MailExtensionStateStorage {
public:
    explicit MailExtensionStateStorageImpl(
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());
    void updateState(const MailExtension::State& state) override;
    // The last state written in this process, else the stored one.
    std::optional<MailExtension::State> state() override;
    void setInProgress(bool inProgress) override;
    bool isInProgress() override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::mutex mutex_;
    // Set only by updateState. While empty, state() falls back to the defaults.
    std::optional<MailExtension::State> cachedState_;
    bool isInProgressFlag_ = false;
};

// Offers no way to read the progress flag; that is asked of the storage.
class MailExtensionStateService {
public:
    virtual ~MailExtensionStateService() = default;
    virtual std::optional<MailExtension::State> currentState() = 0;
    virtual void updateState(const MailExtension::State& state) = 0;
    virtual void setInProgress(bool inProgress) = 0;
};

class MailExtensionStateServiceImpl final : public MailExtensionStateService {
public:
    explicit MailExtensionStateServiceImpl(std::shared_ptr<MailExtensionStateStorage> storage)
        : storage_(std::move(storage)) {}
    std::optional<MailExtension::State> currentState() override { return storage_->state(); }
    void updateState(const MailExtension::State& state) override { storage_->updateState(state); }
    void setInProgress(bool inProgress) override { storage_->setInProgress(inProgress); }

private:
    std::shared_ptr<MailExtensionStateStorage> storage_;
};

}  // namespace tessiva::app
