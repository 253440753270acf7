#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "extension/toolbar/Throttler.h"
#include "testsupport/SignallingClock.h"

namespace tessiva::extension {
namespace {

using namespace std::chrono_literals;

// Drives a throttler on a manual clock in steps of 0.1 s. Every refresh opens or
// continues a window, so each one arms exactly one sleep; a step waits for that sleep
// before moving time, and reads the throttler's state (which queues behind the window's
// own work on the actor) after it.
class ThrottlerTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::SignallingClock> clock = std::make_shared<testing::SignallingClock>();
    runtime::Clock::TimePoint start = clock->now();
    std::mutex mutex;
    std::vector<double> fired;
    std::shared_ptr<Throttler> throttler = Throttler::make(
        [this] {
            std::lock_guard guard(mutex);
            fired.push_back(std::chrono::duration<double>(clock->now() - start).count());
        },
        Throttler::clockSleep(clock));

    std::vector<double> fires() {
        std::lock_guard guard(mutex);
        return fired;
    }
    Throttler::Status status() { return runtime::blockOn(runtime::poolExecutor(), throttler->status()); }
    void request() {
        runtime::blockOn(runtime::poolExecutor(), throttler->request());
        status();
    }
    void reset() { runtime::blockOn(runtime::poolExecutor(), throttler->reset()); }
    // Moves 0.1 s, with or without a request at the start of the step.
    void step(bool withRequest) {
        if (withRequest) request();
        if (status().isWindowOpen) clock->waitForScheduled(fires().size());
        clock->advance(100ms);
        status();
    }
    // Refresh times rounded to milliseconds.
    std::vector<double> firedMs() {
        std::vector<double> out;
        for (double t : fires()) out.push_back(std::round(t * 1000) / 1000);
        return out;
    }
};

TEST_F(ThrottlerTest, ASingleRequestFiresAtOnceAndTheWindowCloses) {
    request();
    EXPECT_EQ(firedMs(), (std::vector<double>{0}));
    for (int i = 0; i < 5; ++i) step(false);
    EXPECT_EQ(firedMs(), (std::vector<double>{0}));
    EXPECT_FALSE(status().isWindowOpen);
    step(true);
    EXPECT_EQ(firedMs(), (std::vector<double>{0, 0.5})) << "idle again: the next request fires at once";
}

TEST_F(ThrottlerTest, ABurstGivesOneRefreshAtTheWindowsEnd) {
    for (int i = 0; i < 10; ++i) request();
    for (int i = 0; i < 3; ++i) step(false);
    EXPECT_EQ(firedMs(), (std::vector<double>{0, 0.3}));
    for (int i = 0; i < 5; ++i) step(false);
    EXPECT_TRUE(status().isWindowOpen) << "the second window runs to 0.9 s";
    step(false);
    EXPECT_FALSE(status().isWindowOpen);
    EXPECT_DOUBLE_EQ(status().currentDelay, Throttler::kBaseDelay);
    EXPECT_EQ(firedMs().size(), 2u);
}

TEST_F(ThrottlerTest, ASteadyStreamRefreshesInGrowingWindowsUpToTwoSeconds) {
    // Requests every 0.1 s from 0 to 4.0 s, then none.
    for (int i = 0; i <= 40; ++i) step(true);
    for (int i = 0; i < 30; ++i) step(false);
    EXPECT_EQ(firedMs(), (std::vector<double>{0, 0.3, 0.9, 2.1, 4.1}));
    EXPECT_FALSE(status().isWindowOpen) << "the window from 4.1 s had no request";
}

TEST_F(ThrottlerTest, AResetDropsThePendingRefresh) {
    request();
    step(true);
    EXPECT_TRUE(status().hasPendingUpdate);
    reset();
    const Throttler::Status after = status();
    EXPECT_FALSE(after.isWindowOpen);
    EXPECT_FALSE(after.hasPendingUpdate);
    clock->advance(5s);
    EXPECT_EQ(firedMs(), (std::vector<double>{0}));
    request();
    EXPECT_EQ(firedMs(), (std::vector<double>{0, 5.1})) << "after a reset the next request fires at once";
}

}  // namespace
}  // namespace tessiva::extension
