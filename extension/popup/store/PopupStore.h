#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "extension/popup/effects/EffectRunning.h"
#include "extension/popup/store/Reducer.h"
#include "platform/runtime/AsyncStream.h"
#include "shared/locks/UnfairLock.h"

namespace tessiva::extension {

class PopupStore;

// One subscriber's stream of published states. Dropping the last copy (a stopped or
// cancelled subscriber) takes its entry out of the store.
class StateSubscription {
public:
    // A subscription to nothing: it has already ended.
    StateSubscription() { stream_.finish(); }

    // The next published state; nothing once the store is gone. A cancelled wait
    // throws operation_aborted.
    runtime::Task<std::optional<Store::State>> next() const { return stream_.next(); }

private:
    friend class PopupStore;
    struct Entry;
    StateSubscription(runtime::AsyncStream<Store::State> stream, std::shared_ptr<Entry> entry)
        : stream_(std::move(stream)), entry_(std::move(entry)) {}

    runtime::AsyncStream<Store::State> stream_;
    std::shared_ptr<Entry> entry_;
};

// The one owner of the popup's state. Every action goes through send(): the reducer
// gives the next state and effects; a changed state is published to the subscribers
// and to the snapshot; each effect is started as a task of its own whose answer comes
// back through send(). Only the newest task of a cancellation category may answer.
class PopupStore final : public runtime::Actor, public std::enable_shared_from_this<PopupStore> {
public:
    // `executor` runs the store's strand and the effect tasks.
    static std::shared_ptr<PopupStore> make(Store::State initialState, std::shared_ptr<EffectRunning> effectRunner,
                                            runtime::Executor executor = runtime::poolExecutor());
    ~PopupStore();

    // Reduces, publishes and starts the effects in one slice of the store's strand;
    // never waits for an effect.
    runtime::Task<void> send(Store::Action action);

    // States published after this call, for one subscriber.
    runtime::Task<StateSubscription> states();

    // The current state, read on the store's strand.
    runtime::Task<Store::State> state();

    // The last published state, for readers that cannot wait (toolbar validation).
    Store::State readSnapshot() const;

    // Live subscribers, read on the store's strand.
    runtime::Task<size_t> subscriberCount();

private:
    friend struct StateSubscription::Entry;

    PopupStore(Store::State initialState, std::shared_ptr<EffectRunning> effectRunner, runtime::Executor executor);

    static runtime::Task<void> sendOnStrand(std::shared_ptr<PopupStore> self, Store::Action action);
    static runtime::Task<StateSubscription> subscribeOnStrand(std::shared_ptr<PopupStore> self);
    static runtime::Task<Store::State> stateOnStrand(std::shared_ptr<PopupStore> self);
    static runtime::Task<size_t> countOnStrand(std::shared_ptr<PopupStore> self);
    static runtime::Task<void> runEffect(std::shared_ptr<PopupStore> self, Store::Effect effect);

    void reduceAndPublish(const Store::Action& action);
    void publish(const Store::State& next);
    void start(Store::Effect effect);
    void removeContinuation(uint64_t key);

    Store::State state_;
    std::shared_ptr<EffectRunning> effectRunner_;
    runtime::Executor executor_;
    mutable UnfairLock lock_;
    Store::State snapshotState_;
    std::map<uint64_t, runtime::AsyncStream<Store::State>> continuations_;
    uint64_t nextKey_ = 0;
};

}  // namespace tessiva::extension
