/*
 * Queues run their items through a strand on the worker pool and own no thread. Work from async,
 * sync and due delayed items passes through one post function, which marks the queue as current on
 * the running thread and catches what escapes. A delayed item waits on the clock first and joins
 * the strand only when due, behind whatever was posted earlier. The repeating timer builds on
 * delayed items and books its next run at the end of the last one.
 */
#include "platform/runtime/SerialQueue.h"

#include <atomic>
#include <future>

#include "platform/runtime/Runtime.h"

namespace tessiva::runtime {
namespace {
thread_local const SerialQueue::Impl* currentQueue = nullptr;

// A delayed item: cancellable until it starts, whether it still waits on the clock
// or already sits in the queue.
class DelayedItem final : public TimerHandle {
public:
    // Cancelling and starting race on one atomic, and whichever moves it off pending wins. True
    // therefore means the work will not run; a second cancel returns false.
    bool cancel() override {
        int expected = kPending;
        if (!state.compare_exchange_strong(expected, kCancelled)) return false;
        if (auto t = timer.lock()) t->cancel();
        return true;
    }
    bool isCancelled() const override { return state.load() == kCancelled; }
    bool start() {
        int expected = kPending;
        return state.compare_exchange_strong(expected, kStarted);
    }

    static constexpr int kPending = 0, kStarted = 1, kCancelled = 2;
    std::atomic<int> state{kPending};
    // Weak because the clock's callback holds this item; a strong pointer back could keep both
    // alive.
    std::weak_ptr<TimerHandle> timer;
};
}  // namespace

struct SerialQueue::Impl {
    Impl(std::string l, std::shared_ptr<Clock> c) : label(std::move(l)), clock(std::move(c)), strand(makeStrand()) {}

    void post(std::function<void()> work) {
        // The pointer is raw, so the caller must keep the Impl alive until the item has run: async
        // and asyncAfter capture it, sync blocks.
        asio::post(strand, [this_ = this, work = std::move(work)] {
            const Impl* previous = currentQueue;
            currentQueue = this_;
            try {
                work();
            } catch (...) {
                reportUnhandledException(std::current_exception(), this_->label.c_str());
            }
            // Pool threads are shared, so without this isCurrent() would stay true for unrelated
            // work that runs here later.
            currentQueue = previous;
        });
    }

    std::string label;
    std::shared_ptr<Clock> clock;
    Strand strand;
};

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : impl_(std::make_shared<Impl>(std::move(label), clock ? std::move(clock) : Clock::system())) {}

SerialQueue::~SerialQueue() {
    // Items already posted keep the Impl alive through the shared pointer they hold.
}

const std::string& SerialQueue::label() const { return impl_->label; }
Clock& SerialQueue::clock() const { return *impl_->clock; }
const std::shared_ptr<Clock>& SerialQueue::sharedClock() const { return impl_->clock; }

void SerialQueue::async(std::function<void()> work) {
    impl_->post([keep = impl_, work = std::move(work)] { work(); });
}

void SerialQueue::sync(std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    impl_->post([&] {
        // Caught here so the error reaches the waiting caller and not the unhandled-exception
        // handler.
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

std::shared_ptr<TimerHandle> SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> work) {
    auto item = std::make_shared<DelayedItem>();
    // A pending delay does not keep the queue alive; if the queue is gone when the item falls due,
    // the work is dropped.
    std::weak_ptr<Impl> weak = impl_;
    item->timer = impl_->clock->schedule(delay, [weak, item, work = std::move(work)]() mutable {
        auto impl = weak.lock();
        if (!impl || item->isCancelled()) return;
        impl->post([impl, item, work = std::move(work)] {
            // Decided only when the item runs, so a cancel still counts while it sits in the
            // queue.
            if (item->start()) work();
        });
    });
    return item;
}

bool SerialQueue::isCurrent() const { return currentQueue == impl_.get(); }

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    State(SerialQueue& q, Clock::Duration i, std::function<void()> w) : queue(q), interval(i), work(std::move(w)) {}

    void scheduleNext(Clock::Duration delay) {
        std::lock_guard guard(mutex);
        if (cancelled) return;
        std::weak_ptr<State> weak = shared_from_this();
        pending = queue.asyncAfter(delay, [weak] {
            auto self = weak.lock();
            if (!self) return;
            {
                // The lock is released before the work runs, so the work may cancel its own timer
                // without deadlocking.
                std::lock_guard guard(self->mutex);
                if (self->cancelled) return;
            }
            self->work();
            // The interval counts from the end of a run: with 300 s and work that takes 10 s,
            // starts lie about 310 s apart.
            self->scheduleNext(self->interval);
        });
    }

    void cancel() {
        std::shared_ptr<TimerHandle> toCancel;
        {
            std::lock_guard guard(mutex);
            cancelled = true;
            toCancel = std::move(pending);
        }
        if (toCancel) toCancel->cancel();
    }

    // Held by reference, so the queue must outlive the timer.
    SerialQueue& queue;
    Clock::Duration interval;
    std::function<void()> work;
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<TimerHandle> pending;
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue, Clock::Duration interval, std::function<void()> work,
                               std::optional<Clock::Duration> firstDelay)
    : state_(std::make_shared<State>(queue, interval, std::move(work))) {
    state_->scheduleNext(firstDelay.value_or(interval));
}

// Stops further runs but does not wait for one already in progress.
RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() { state_->cancel(); }

}  // namespace tessiva::runtime
