/*
 * Exercises the manual clock, queues, actors, tasks, streams, whenAll and offload. Clock waits run
 * on a ManualClock, so an hour passes in one call. The work itself still runs on pool threads, so
 * tests first poll until a sleep is registered with the clock, and only then advance or cancel.
 * They join with wait, sync or blockOn before reading plain locals that the work holds by
 * reference.
 */
#include <gtest/gtest.h>

#include "testsupport/Eventually.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/ManualClock.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

namespace tessiva::runtime {
namespace {

using namespace std::chrono_literals;

using tessiva::testing::eventually;

// The steps land at 999 ms, 1999 ms and 2000 ms, so each due time is tested just before and at its
// edge. The cancelled entry at 1500 ms falls inside the second step and must leave no 99.
TEST(ManualClockTest, RunsDueCallbacksInOrderOnlyWhenAdvanced) {
    ManualClock clock;
    std::vector<int> order;
    clock.schedule(2s, [&] { order.push_back(2); });
    clock.schedule(1s, [&] { order.push_back(1); });
    auto cancelled = clock.schedule(1500ms, [&] { order.push_back(99); });
    EXPECT_TRUE(cancelled->cancel());
    clock.advance(999ms);
    EXPECT_TRUE(order.empty());
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1}));
    clock.advance(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A handle that was already cancelled reports false the second time.
    EXPECT_FALSE(cancelled->cancel());
}

// One advance of 10800 s has to fire at 3600, 7200 and 10800 s, although the later two entries do
// not exist when it begins. The 7200 s difference also shows that now() gives each callback its
// own due time, not the end of the step.
TEST(ManualClockTest, CallbacksScheduledByCallbacksRunWithinTheSameStep) {
    ManualClock clock;
    std::vector<Clock::TimePoint> seen;
    std::function<void()> tick = [&] {
        seen.push_back(clock.now());
        if (seen.size() < 3) clock.schedule(3600s, tick);
    };
    clock.schedule(3600s, tick);
    clock.advance(3 * 3600s);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2] - seen[0], 7200s);
}

// The vector has no lock: only the queue's one-at-a-time rule protects it. The counter would be
// non-zero on entry if two items ever ran together.
TEST(SerialQueueTest, RunsItemsOneAtATimeInOrder) {
    SerialQueue queue("test.order");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (inside.fetch_add(1) != 0) overlap = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    // An empty sync is a barrier: it runs behind the 200 items, so all of them have ended when it
    // returns.
    queue.sync([] {});
    EXPECT_FALSE(overlap);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, SyncReturnsErrorsAndKnowsItsQueue) {
    SerialQueue queue("test.sync");
    bool current = false;
    queue.sync([&] { current = queue.isCurrent(); });
    EXPECT_TRUE(current);
    // The mark is per thread and set only while an item runs, so the test's own thread sees false.
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueueTest, DelayedItemsFollowTheManualClockAndCancel) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("test.delayed", clock);
    std::atomic<int> ran{0};
    auto keep = queue.asyncAfter(5s, [&] { ran += 1; });
    auto drop = queue.asyncAfter(5s, [&] { ran += 100; });
    // Dropped while still waiting on the clock; if this failed, the final count would be 101 and
    // not 1.
    EXPECT_TRUE(drop->cancel());
    clock->advance(4999ms);
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 0);
    clock->advance(1ms);
    // The advance only moves the due item into the queue; this barrier makes sure it has run
    // before the count is read.
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 1);
    // The item has already started, so there is nothing left to cancel.
    EXPECT_FALSE(keep->cancel());
}

TEST(RepeatingTimerTest, FiresEveryIntervalUntilCancelled) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("test.repeat", clock);
    std::atomic<int> fired{0};
    // The first run is due at 5 s and, once that has ended, the second at 305 s.
    RepeatingTimer timer(queue, 300s, [&] { ++fired; }, 5s);
    clock->advance(5s);
    ASSERT_TRUE(eventually([&] { return fired.load() == 1; }));
    // The next run is scheduled when the previous one has ended.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    // Advancing before the next run is booked would count its 300 s from the later time, and the
    // second run would not fire.
    clock->advance(300s);
    ASSERT_TRUE(eventually([&] { return fired.load() == 2; }));
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    timer.cancel();
    // Spans ten intervals, so a timer that survived the cancel would have a run due.
    clock->advance(3000s);
    queue.sync([] {});
    EXPECT_EQ(fired.load(), 2);
}

// Coroutines take what they use as parameters: a capturing lambda called as a
// temporary would leave its captures behind when it first suspends.
Task<void> sleepFor(ManualClock& clock, Clock::Duration d) { co_await sleep(clock, d); }

// The mark stays false if the sleep throws, which is how a test tells a cancelled sleep from a
// completed one.
Task<void> sleepThenMark(ManualClock& clock, Clock::Duration d, std::atomic<bool>& mark) {
    co_await sleep(clock, d);
    mark = true;
}

Task<std::vector<int>> drain(AsyncStream<int> stream) {
    std::vector<int> got;
    for (;;) {
        // An empty result means that the stream has ended, so values sent before the finish are
        // still collected.
        auto v = co_await stream.next();
        if (!v) break;
        got.push_back(*v);
    }
    co_return got;
}

Task<void> countAll(AsyncStream<std::string> stream, std::atomic<int>& received) {
    for (;;) {
        auto v = co_await stream.next();
        if (!v) break;
        ++received;
    }
}

// A counter guarded only by the actor's strand.
class Counter : public Actor {
public:
    Task<int> addSlowly(ManualClock& clock, std::vector<std::string>& log) {
        // The clock and log are captured by reference and used after a suspension, so both must
        // outlive the task.
        return isolated<int>([this, &clock, &log]() -> Task<int> {
            log.push_back("first:start");
            co_await sleep(clock, 1s);  // other calls run here
            log.push_back("first:end");
            // Increments after the sleep, so a call that slips in meanwhile gets the lower number.
            co_return ++value_;
        });
    }
    Task<int> addNow(std::vector<std::string>& log) {
        return isolated<int>([this, &log]() -> Task<int> {
            log.push_back("second");
            co_return ++value_;
        });
    }

private:
    int value_ = 0;
};

TEST(ActorTest, IsReentrantAtSuspensionPoints) {
    ManualClock clock;
    Counter counter;
    std::vector<std::string> log;  // only touched on the actor's strand
    auto first = spawn(poolExecutor(), counter.addSlowly(clock, log));
    // A registered timer proves that the first call is suspended and has left the strand free.
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
    int second = blockOn(poolExecutor(), counter.addNow(log));
    // The second call gets 1 although it came later, because the first has not incremented yet.
    EXPECT_EQ(second, 1);
    clock.advance(1s);
    first.wait();
    EXPECT_EQ(log, (std::vector<std::string>{"first:start", "second", "first:end"}));
}

TEST(ActorTest, StrandKeepsSubmissionOrder) {
    auto strand = makeStrand();
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) asio::post(strand, [&order, i] { order.push_back(i); });
    // This empty task goes through the same strand behind the 100 items, so its end means that
    // they have run.
    blockOn(strand, []() -> Task<void> { co_return; }());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskTest, CancellationStopsASleepingTask) {
    ManualClock clock;
    std::atomic<bool> aborted{false};
    std::atomic<bool> finishedNormally{false};
    auto handle = spawn(
        poolExecutor(),
        sleepThenMark(clock, 3600s, finishedNormally),
        [&](std::exception_ptr error) {
            try {
                if (error) std::rethrow_exception(error);
            } catch (const asio::system_error& e) {
                // Only this error code counts as a cancellation; another system error would leave
                // the flag false.
                aborted = e.code() == asio::error::operation_aborted;
            }
        });
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
    handle.cancel();
    // The checks below rely on onEnd having run by the time this returns.
    handle.wait();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(finishedNormally);
}

TEST(TaskTest, SleepEndsWhenTheClockAdvances) {
    ManualClock clock;
    auto handle = spawn(poolExecutor(), sleepFor(clock, 5s));
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
    // Cannot race: the task is suspended on a clock that only this thread moves.
    EXPECT_FALSE(handle.isFinished());
    clock.advance(5s);
    handle.wait();
    EXPECT_TRUE(handle.isFinished());
}

TEST(BlockOnTest, ReturnsValuesAndRethrowsErrors) {
    EXPECT_EQ(blockOn(poolExecutor(), []() -> Task<int> { co_return 42; }()), 42);
    EXPECT_THROW(blockOn(poolExecutor(), []() -> Task<int> {
                     throw std::logic_error("bad");
                     // Never reached, but it makes the lambda a coroutine, so the error is thrown
                     // when the task runs and not when the lambda is called.
                     co_return 0;
                 }()),
                 std::logic_error);
}

TEST(AsyncStreamTest, DeliversBufferedValuesThenEnds) {
    AsyncStream<int> stream;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&stream, p] {
            // Producer 3 sends 3000 to 3249, so the ranges do not overlap; four producers of 250
            // make the 1000 values expected below.
            for (int i = 0; i < 250; ++i) stream.send(p * 1000 + i);
        });
    }
    for (auto& t : producers) t.join();
    stream.finish();
    // A send after the finish is refused, and the total of 1000 shows that the 7 was not buffered.
    EXPECT_FALSE(stream.send(7));
    auto values = blockOn(poolExecutor(), drain(stream));
    EXPECT_EQ(values.size(), 1000u);
}

TEST(AsyncStreamTest, AWaitingConsumerWakesOnSendAndOnFinish) {
    AsyncStream<std::string> stream;
    std::atomic<int> received{0};
    auto consumer = spawn(poolExecutor(), countAll(stream, received));
    stream.send("a");
    // Waiting for the first value leaves the consumer with an empty stream before the next send.
    ASSERT_TRUE(eventually([&] { return received.load() == 1; }));
    stream.send("b");
    // Follows the second send at once, yet "b" must still arrive before the end does.
    stream.finish();
    consumer.wait();
    EXPECT_EQ(received.load(), 2);
}

// The cancellation reaches the task while it runs, not while it waits: the next wait
// on an empty stream must still end instead of waiting for good.
TEST(AsyncStreamTest, ACancellationThatCameBetweenWaitsEndsTheNextWait) {
    AsyncStream<int> stream;
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    std::atomic<bool> aborted{false};
    // A captureless lambda with parameters: the arguments live in the coroutine's frame, while
    // captures would stay in the lambda object.
    auto body = [](AsyncStream<int> s, std::atomic<bool>& running, std::atomic<bool>& release) -> Task<void> {
        running = true;
        while (!release) std::this_thread::yield();
        // Lets the already posted cancellation run before the wait begins.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // Nothing is ever sent or finished on this stream, so only the cancellation can end this
        // wait.
        co_await s.next();
    };
    auto handle = spawn(poolExecutor(), body(stream, running, release), [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const asio::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
        }
    });
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    handle.cancel();
    // Comes after the cancel, so the task is certain to be still running, not waiting, when it is
    // cancelled.
    release = true;
    handle.wait();
    EXPECT_TRUE(aborted);
}

TEST(MainExecutorTest, RunsPostedWorkOnTheCallingThreadUntilStopped) {
    auto main = makeIoMainExecutor();
    std::thread::id ranOn;
    // Posted before the loop starts, so the item has to be kept until run() picks it up; its
    // stop() is what lets run() return.
    asio::post(main->executor(), [&] {
        ranOn = std::this_thread::get_id();
        main->stop();
    });
    main->run();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tessiva::runtime

#include "platform/runtime/WhenAll.h"

namespace tessiva::runtime {
namespace {

Task<int> valueAfter(ManualClock& clock, int value, Clock::Duration wait) {
    co_await sleep(clock, wait);
    co_return value;
}

Task<int> failing() {
    throw std::runtime_error("child failed");
    // Unreachable, but it makes the function a coroutine, so the error surfaces inside whenAll and
    // not while the test builds its task list.
    co_return 0;
}

Task<std::vector<int>> gather(std::vector<Task<int>> tasks) { co_return co_await whenAll(std::move(tasks)); }

TEST(WhenAllTest, RunsConcurrentlyAndKeepsTheTasksOrder) {
    ManualClock clock;
    std::vector<Task<int>> tasks;
    // The waits fall due for the values 2, 3 and 1 in that order, so results kept by arrival could
    // differ from the expected 1, 2, 3.
    tasks.push_back(valueAfter(clock, 1, 3s));
    tasks.push_back(valueAfter(clock, 2, 1s));
    tasks.push_back(valueAfter(clock, 3, 2s));
    std::vector<int> values;
    auto handle = spawn(poolExecutor(), [](std::vector<Task<int>> t, std::vector<int>& out) -> Task<void> {
        out = co_await whenAll(std::move(t));
    }(std::move(tasks), values));
    // All three wait at once: one step of 3 s ends them all.
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 3; }));
    clock.advance(3s);
    handle.wait();
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST(WhenAllTest, RethrowsAChildsError) {
    std::vector<Task<int>> tasks;
    tasks.push_back(failing());
    EXPECT_THROW(blockOn(poolExecutor(), gather(std::move(tasks))), std::runtime_error);
}

TEST(WhenAllTest, CancellingTheCallerCancelsTheChildren) {
    ManualClock clock;
    std::vector<Task<int>> tasks;
    tasks.push_back(valueAfter(clock, 1, 3600s));
    tasks.push_back(valueAfter(clock, 2, 3600s));
    // The empty onEnd takes the cancellation error, which would otherwise go to the
    // unhandled-exception handler.
    auto handle = spawn(poolExecutor(), gather(std::move(tasks)), [](std::exception_ptr) {});
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 2; }));
    handle.cancel();
    handle.wait();
    // The clock has not moved, so the two hour-long timers can only have gone through
    // cancellation.
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 0; }));
}

// A child in a step that no cancellation ends (a blocking call) still ends before the
// cancelled caller goes on.
TEST(WhenAllTest, ACancelledCallerGoesOnOnlyOnceEveryChildHasEnded) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        // Events come from the test's thread and from pool threads, so the list shares the mutex
        // with the two flags.
        std::lock_guard guard(mutex);
        events.push_back(event);
    };
    std::vector<Task<int>> tasks;
    tasks.push_back([](std::mutex& m, std::condition_variable& c, bool& in, bool& go,
                       std::function<void(const std::string&)> noted) -> Task<int> {
        // However the child ends, cancelled or not.
        struct End {
            std::function<void(const std::string&)> noted;
            // Runs when the child's frame unwinds, so a return and an exception both leave the
            // event.
            ~End() { noted("child ended"); }
        } end{std::move(noted)};
        co_return co_await offload<int>([&] {
            std::unique_lock lock(m);
            in = true;
            c.notify_all();
            // Blocks a thread of the blocking pool; a coroutine cancellation cannot interrupt this
            // wait, only the released flag ends it.
            c.wait(lock, [&] { return go; });
            return 1;
        });
    }(mutex, changed, entered, released, note));
    auto handle = spawn(poolExecutor(), gather(std::move(tasks)), [&](std::exception_ptr) { note("caller ended"); });
    {
        std::unique_lock lock(mutex);
        // Cancelling before the child is inside its blocking call would test an ordinary early end
        // instead.
        changed.wait(lock, [&] { return entered; });
    }
    handle.cancel();
    // Give an early end the chance to show.
    std::this_thread::sleep_for(50ms);
    // Recorded before the flag is set, or the child could end first and spoil the order. It also
    // takes the mutex itself, so it has to stay outside the block below.
    note("child released");
    {
        std::lock_guard guard(mutex);
        released = true;
    }
    changed.notify_all();
    handle.wait();
    std::lock_guard guard(mutex);
    // A caller that went on too early would put "caller ended" ahead of the child's events.
    EXPECT_EQ(events, (std::vector<std::string>{"child released", "child ended", "caller ended"}));
}

}  // namespace
}  // namespace tessiva::runtime

namespace tessiva::runtime {
namespace {

Task<std::thread::id> offloadedThreadId() {
    co_return co_await offload<std::thread::id>([] { return std::this_thread::get_id(); });
}

TEST(OffloadTest, RunsOnTheBlockingPoolAndCarriesErrors) {
    EXPECT_NE(blockOn(poolExecutor(), offloadedThreadId()), std::this_thread::get_id());
    // The error is thrown on a pool thread and has to cross two executors to reach this one.
    EXPECT_THROW(blockOn(poolExecutor(), offload<int>([]() -> int { throw std::runtime_error("io"); })),
                 std::runtime_error);
    // A plain int is enough, because blockOn returns only once the work has run.
    int ran = 0;
    blockOn(poolExecutor(), offload<void>([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tessiva::runtime
