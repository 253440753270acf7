/*
 * Tests the scheduler on its own, without a bus or pages: when requests lead to an assembly, and
 * which of two overlapping assemblies may still be delivered. Each assembly returns its start
 * number as the rules count, so the delivered list tells which assembly a delivery came from. Time
 * moves only through advance(), which also runs the work that has come due.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/webui/coordinator/URLFilterStatePushScheduler.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui {
namespace {

using namespace std::chrono_literals;

// Each assembly waits its own time on the manual clock, so the test decides which of
// two overlapping assemblies ends first; all work runs on this thread.
struct SchedulerHarness {
    SchedulerHarness() {
        // Both closures hold this, so a harness must stay where it was built.
        scheduler = URLFilterStatePushScheduler::make(
            [this]() -> runtime::Task<app::URLFilterUIState> { return assemble(this); },
            [this](const app::URLFilterUIState& state) { delivered.push_back(state.info.rulesCount.value_or(-1)); },
            clock, io.get_executor());
    }
    static runtime::Task<app::URLFilterUIState> assemble(SchedulerHarness* self) {
        // Taken before the wait, so the number gives the order of starting, not of finishing.
        const int64_t number = ++self->started;
        // Each assembly takes the front entry as its own wait, before it can suspend. With the
        // list empty it does not wait at all.
        const auto delay = self->assemblyTimes.empty() ? 0ms : self->assemblyTimes.front();
        if (!self->assemblyTimes.empty()) self->assemblyTimes.erase(self->assemblyTimes.begin());
        if (delay > 0ms) co_await runtime::sleep(*self->clock, delay);
        app::URLFilterUIState state;
        state.info.rulesCount = number;
        co_return state;
    }
    // Works in two rounds, because work run by the first poll() can itself make something due;
    // runDue() and the second poll() pick that up without moving time further.
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        io.restart();
        io.poll();
        clock->runDue();
        io.restart();
        io.poll();
    }
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    asio::io_context io;
    std::shared_ptr<URLFilterStatePushScheduler> scheduler;
    std::vector<std::chrono::milliseconds> assemblyTimes;
    std::vector<int64_t> delivered;
    int64_t started = 0;
};

TEST(URLFilterStatePushScheduler, RequestsApartByLessThanTheQuietPeriodAssembleOnce) {
    SchedulerHarness h;
    h.scheduler->schedule();
    h.advance(100ms);
    h.scheduler->schedule();
    h.advance(499ms);
    EXPECT_EQ(h.started, 0);
    h.advance(1ms);
    EXPECT_EQ(h.started, 1);
    EXPECT_EQ(h.delivered, std::vector<int64_t>{1});
    // The sequence counts requests, not deliveries: the one delivery answers request 2.
    EXPECT_EQ(h.scheduler->deliveredSequence(), 2);
}

TEST(URLFilterStatePushScheduler, RequestsFurtherApartDeliverEach) {
    SchedulerHarness h;
    h.scheduler->schedule();
    h.advance(700ms);
    h.scheduler->schedule();
    h.advance(700ms);
    EXPECT_EQ(h.delivered, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(h.scheduler->deliveredSequence(), h.scheduler->issuedSequence());
}

TEST(URLFilterStatePushScheduler, AnOlderAssemblyNeverFollowsANewerDelivery) {
    struct Case {
        const char* name;
        std::chrono::milliseconds firstAssembly;
        std::vector<int64_t> expected;
    };
    // The first assembly starts at 500 ms; the second request, made then, starts its own at 1000
    // ms, which ends at 1300 ms. Taking 2000 ms, the first would end at 2500 ms, after the newer
    // delivery, and is dropped. Taking 100 ms, it ends at 600 ms and both are delivered.
    const Case cases[] = {
        {"the older assembly ends last: dropped", 2000ms, {2}},
        {"the older assembly ends first: both delivered in order", 100ms, {1, 2}},
    };
    for (const auto& c : cases) {
        SchedulerHarness h;
        h.assemblyTimes = {c.firstAssembly, 300ms};
        h.scheduler->schedule();
        h.advance(500ms);  // the first assembly starts
        ASSERT_EQ(h.started, 1) << c.name;
        h.scheduler->schedule();  // does not stop the running assembly
        // Reaches 4500 ms, past the latest end at 2500 ms, in steps small enough to keep the two
        // ends apart.
        for (int i = 0; i < 40; ++i) h.advance(100ms);
        EXPECT_EQ(h.delivered, c.expected) << c.name;
        EXPECT_EQ(h.scheduler->deliveredSequence(), 2) << c.name;
    }
}

TEST(URLFilterStatePushScheduler, AReleasedSchedulerDeliversNothing) {
    SchedulerHarness h;
    h.scheduler->schedule();
    h.advance(200ms);
    // Released 300 ms before the quiet period ends. The clock lives on in the harness, so a timer
    // left behind would still raise the start count.
    h.scheduler.reset();
    h.advance(1000ms);
    EXPECT_EQ(h.started, 0);
    EXPECT_TRUE(h.delivered.empty());
}

}  // namespace
}  // namespace tessiva::webui
