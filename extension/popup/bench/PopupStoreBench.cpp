// The popup store's hot paths with a large paused-site set: one action through reduce
// and publish, and the snapshot that toolbar validation reads while the store
// publishes.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "extension/popup/store/PopupStore.h"

namespace tessiva::extension {
namespace {

constexpr int kPausedUrls = 5000;

// Answers each effect with no follow-up action and reports no earlier task, so the timings cover
// the store's own work and not that of real effects.
class NoEffects final : public EffectRunning {
public:
    runtime::Task<std::optional<Store::Action>> run(Store::Effect) override { co_return std::nullopt; }
    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle, Store::CancellationCategory) override {
        return std::nullopt;
    }
};

Store::State stateWithPausedUrls() {
    Store::State state = Store::State::initial();
    for (int i = 0; i < kPausedUrls; ++i) state.pausedUrls.insert("https://site" + std::to_string(i) + ".example/page");
    state.mainAppRunning = true;
    return state;
}

// Alternates between two tabs, so every action changes the state and publishes.
Store::Action tabAction(int64_t n) {
    // The remainder switches between site0 and site1, and both addresses are in the paused set
    // built above.
    const std::string url = "https://site" + std::to_string(n % 2) + ".example/page";
    return Store::action::TabContextUpdated{TabStats{n, n, url, 1.0},
                                            Store::TabContext{Store::SafariWindowToken{1}, url, "example", false}};
}

// Takes the subscription by value, so it lives in the coroutine's own frame across every
// suspension. An empty result from next ends the loop.
runtime::Task<void> consume(StateSubscription subscription) {
    for (;;) {
        std::optional<Store::State> next = co_await subscription.next();
        if (!next) co_return;
        benchmark::DoNotOptimize(next->tabStats.adsBlocked);
    }
}

runtime::Task<void> subscribeAndConsume(std::shared_ptr<PopupStore> store) {
    StateSubscription subscription = co_await store->states();
    co_await consume(std::move(subscription));
}

void BM_SendOneAction(benchmark::State& state) {
    asio::io_context io;
    auto store = PopupStore::make(stateWithPausedUrls(), std::make_shared<NoEffects>(), io.get_executor());
    asio::co_spawn(io, subscribeAndConsume(store), asio::detached);  // one subscriber, as in the popup
    // Gets the subscriber going before the timed loop, so its setup is not measured.
    io.poll();
    int64_t n = 0;
    for (auto _ : state) {
        asio::co_spawn(io, store->send(tabAction(++n)), asio::detached);
        // An io_context that has run out of work counts as stopped, and poll would then return at
        // once without handling the new action.
        io.restart();
        io.poll();
    }
    store.reset();
    io.restart();
    io.poll();
}
BENCHMARK(BM_SendOneAction);

// Publishes on its own thread for the life of the process.
struct Publisher {
    asio::io_context io;
    // Declared after io because its initialiser takes io's executor; swapping the two members
    // would use io before it exists.
    std::shared_ptr<PopupStore> store = PopupStore::make(stateWithPausedUrls(), std::make_shared<NoEffects>(), io.get_executor());

    Publisher() {
        // Started in the constructor's body, when both members are ready. The detached thread
        // keeps using this object, so the object must never be destroyed.
        std::thread([this] {
            for (int64_t n = 0;; ++n) {
                asio::co_spawn(io, store->send(tabAction(n)), asio::detached);
                io.restart();
                io.poll();
            }
        }).detach();
    }

    static Publisher& shared() {
        // Initialising a local static happens once even when the four benchmark threads arrive
        // together.
        static auto* const publisher = new Publisher();  // never destroyed: its thread runs to the end
        return *publisher;
    }
};

void BM_ReadSnapshotWhilePublishing(benchmark::State& state) {
    PopupStore& store = *Publisher::shared().store;
    std::vector<double> nanos;
    // Reserves room for 1,048,576 samples up front, so that storing one does not allocate. Reads
    // beyond the capacity still run but are not recorded.
    nanos.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Store::State snapshot = store.readSnapshot();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(snapshot.tabStats.adsBlocked);
        if (nanos.size() < nanos.capacity()) nanos.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    std::sort(nanos.begin(), nanos.end());
    // Takes the sample at the truncated rank: with 101 samples, 0.50 gives index 50. The samples
    // must already be sorted, and an empty set gives 0.
    auto percentile = [&](double p) { return nanos.empty() ? 0.0 : nanos[static_cast<size_t>(p * (nanos.size() - 1))]; };
    // Each thread sorts its own samples, so the reported figure is the mean of the threads'
    // percentiles, not a percentile of all samples together.
    state.counters["p50_ns"] = benchmark::Counter(percentile(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(percentile(0.99), benchmark::Counter::kAvgThreads);
}
// Measured by wall clock, so time a reader spends waiting counts as well.
BENCHMARK(BM_ReadSnapshotWhilePublishing)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace tessiva::extension
