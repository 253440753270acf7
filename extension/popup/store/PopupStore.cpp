/*
 * Carries actions through the reducer on the store's strand and turns the result into published
 * states and running effect tasks. The public coroutines hop onto the strand through isolated()
 * and do their work in static helpers that hold the store by shared pointer. The state, the
 * subscriber map and the key counter are used there without a lock. The snapshot copy has a lock,
 * because readSnapshot() does not go through the strand.
 */
#include "extension/popup/store/PopupStore.h"

#include <asio/post.hpp>

#include <mutex>

namespace tessiva::extension {

// Takes the subscriber's entry out of the store, on the store's strand, once the last
// copy of its subscription is gone; nothing when the store has gone first.
struct StateSubscription::Entry {
    std::weak_ptr<PopupStore> store;
    uint64_t key;

    ~Entry() {
        auto owner = store.lock();
        if (!owner) return;
        // The handler runs after this entry is destroyed, so it takes a copy of the key and not
        // `this`; it also holds the store until it has run.
        const uint64_t mine = key;
        asio::post(owner->strand(), [owner, mine] { owner->removeContinuation(mine); });
    }
};

std::shared_ptr<PopupStore> PopupStore::make(Store::State initialState, std::shared_ptr<EffectRunning> effectRunner,
                                             runtime::Executor executor) {
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<PopupStore>(new PopupStore(std::move(initialState), std::move(effectRunner), std::move(executor)));
}

// Members are set up in the order the header declares them: state_ copies the initial state before
// snapshotState_ moves it away. Moving the two declarations would break this.
PopupStore::PopupStore(Store::State initialState, std::shared_ptr<EffectRunning> effectRunner,
                       runtime::Executor executor)
    : runtime::Actor(executor),
      state_(initialState),
      effectRunner_(std::move(effectRunner)),
      executor_(std::move(executor)),
      snapshotState_(std::move(initialState)) {}

PopupStore::~PopupStore() {
    // Ends the streams so that subscribers still waiting get nothing instead of waiting on.
    for (auto& [key, stream] : continuations_) stream.finish();
}

runtime::Task<void> PopupStore::send(Store::Action action) {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self, action] { return sendOnStrand(self, action); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> PopupStore::sendOnStrand(std::shared_ptr<PopupStore> self, Store::Action action) {
    self->reduceAndPublish(action);
    co_return;
}

// An equal state is not published, yet its effects still start: a theme change leaves the state
// alone and gives one effect. Publishing comes first, so subscribers are sent the new state before
// its effects are spawned.
void PopupStore::reduceAndPublish(const Store::Action& action) {
    Store::Reduction reduction = Store::reduce(state_, action);
    if (!(reduction.state == state_)) publish(reduction.state);
    for (auto& effect : reduction.effects) start(std::move(effect));
}

void PopupStore::publish(const Store::State& next) {
    state_ = next;
    {
        // The lock covers just the snapshot copy and is released before the streams are sent to.
        std::lock_guard guard(lock_);
        snapshotState_ = next;
    }
    for (auto& [key, stream] : continuations_) stream.send(next);
}

void PopupStore::start(Store::Effect effect) {
    // Read before the effect is moved into the task below.
    const auto category = Store::cancellationCategory(effect);
    runtime::TaskHandle handle = runtime::spawn(executor_, runEffect(shared_from_this(), std::move(effect)));
    if (!category) return;  // runs to its end on its own
    // Registering hands back the task that held this category before, if there was one. Of two app
    // state refreshes in a row, the second is registered and the first is cancelled.
    if (auto previous = effectRunner_->registerTask(handle, *category)) previous->cancel();
}

// The task holds the store until the effect has ended and its answer, if any, has been sent.
runtime::Task<void> PopupStore::runEffect(std::shared_ptr<PopupStore> self, Store::Effect effect) {
    std::optional<Store::Action> answer = co_await self->effectRunner_->run(std::move(effect));
    if (!answer) co_return;
    co_await self->send(std::move(*answer));
}

runtime::Task<StateSubscription> PopupStore::states() {
    auto self = shared_from_this();
    std::function<runtime::Task<StateSubscription>()> body = [self] { return subscribeOnStrand(self); };
    co_return co_await isolated<StateSubscription>(std::move(body));
}

runtime::Task<StateSubscription> PopupStore::subscribeOnStrand(std::shared_ptr<PopupStore> self) {
    // Keys count up and are not reused, so a late removal cannot hit a newer subscriber.
    const uint64_t key = self->nextKey_++;
    runtime::AsyncStream<Store::State> stream;
    self->continuations_.emplace(key, stream);
    auto entry = std::make_shared<StateSubscription::Entry>();
    entry->store = self;
    entry->key = key;
    co_return StateSubscription(std::move(stream), std::move(entry));
}

void PopupStore::removeContinuation(uint64_t key) { continuations_.erase(key); }

runtime::Task<Store::State> PopupStore::state() {
    auto self = shared_from_this();
    std::function<runtime::Task<Store::State>()> body = [self] { return stateOnStrand(self); };
    co_return co_await isolated<Store::State>(std::move(body));
}

runtime::Task<Store::State> PopupStore::stateOnStrand(std::shared_ptr<PopupStore> self) { co_return self->state_; }

runtime::Task<size_t> PopupStore::subscriberCount() {
    auto self = shared_from_this();
    std::function<runtime::Task<size_t>()> body = [self] { return countOnStrand(self); };
    co_return co_await isolated<size_t>(std::move(body));
}

// A dropped subscription still counts until its posted removal has run.
runtime::Task<size_t> PopupStore::countOnStrand(std::shared_ptr<PopupStore> self) {
    co_return self->continuations_.size();
}

Store::State PopupStore::readSnapshot() const {
    std::lock_guard guard(lock_);
    return snapshotState_;
}

}  // namespace tessiva::extension
