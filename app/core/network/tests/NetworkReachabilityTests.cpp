/*
 * Drives the reachability watcher with paths made up by the test and checks the events it posts
 * and the lines it logs. A scripted monitor puts each path on the watcher's own queue, and a
 * recording bus collects the posted values. Each test reports a path, drains the queue and only
 * then looks at the results. One further test runs the real monitor against the links of the
 * machine.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/core/network/NetworkReachability.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using platform::InterfaceType;
using platform::NetworkPath;

// Paths are fed by the test; the handler runs on the queue it was started with.
class ScriptedPathMonitor final : public platform::PathMonitor {
public:
    // Keeps a pointer to the queue, not a copy, so report may be called only after start and while
    // the queue's owner lives.
    void start(runtime::SerialQueue& queue, Handler handler) override {
        queue_ = &queue;
        handler_ = std::move(handler);
    }
    void cancel() override {}
    void report(const NetworkPath& path) {
        // Handler and path are copied into the task, since it may run after report has returned
        // and the caller's path is gone.
        queue_->async([h = handler_, path] { h(path); });
    }

private:
    runtime::SerialQueue* queue_ = nullptr;
    Handler handler_;
};

class RecordingBus final : public EventBus {
public:
    // Runs on the watcher's queue. A failed assertion here only leaves this function, so the value
    // is not recorded and the test's own comparison fails too.
    void post(AppEvent event, std::optional<std::any> payload) override {
        ASSERT_EQ(event, AppEvent::networkStatusChanged);
        ASSERT_TRUE(payload);
        posted.push_back(std::any_cast<bool>(*payload));
    }
    // Written on the queue and read by the test without a lock; that works because the test drains
    // the queue before reading.
    std::vector<bool> posted;
};

NetworkPath path(bool satisfied, std::vector<platform::NetworkInterface> interfaces) {
    return NetworkPath{satisfied, std::move(interfaces)};
}

struct Step {
    NetworkPath path;
    // Holds all posts since the start of the test, not only those of this step.
    std::vector<bool> postedSoFar;
    const char* infoLine;  // expected info record of this step, or nullptr for none
};

TEST(NetworkReachabilityTest, PostsOnReachabilityOrInterfaceChangesWithAPrimaryInterface) {
    const platform::NetworkInterface wifi{"wlan0", InterfaceType::wifi};
    const platform::NetworkInterface wired{"enp3s0", InterfaceType::wiredEthernet};
    const platform::NetworkInterface tunnel{"utun3", InterfaceType::other};
    const platform::NetworkInterface loopback{"lo", InterfaceType::loopback};
    // The order matters, as each path is judged against the one before it. In the last step the
    // primary interface disappears while the network becomes reachable: the change is logged, but
    // the posts stay at three.
    const std::vector<Step> steps{
        {path(true, {wifi}), {true}, nullptr},                                   // first observation
        {path(true, {wifi}), {true}, nullptr},                                   // same: nothing
        {path(true, {wired}), {true, true}, nullptr},                            // interface changed
        {path(false, {wired}), {true, true, false}, "Network is unreachable"},   // reachability changed
        {path(true, {tunnel, loopback}), {true, true, false}, "Network is reachable"},  // no primary: no post
    };
    auto bus = std::make_shared<RecordingBus>();
    auto monitor = std::make_unique<ScriptedPathMonitor>();
    // Taken before the move, because the watcher owns the monitor afterwards. The pointer stays
    // valid as long as the watcher exists.
    auto* scripted = monitor.get();
    NetworkReachabilityImpl reachability(bus, std::move(monitor));
    for (const auto& step : steps) {
        // A new capture for each step, so an info line from an earlier step cannot satisfy a later
        // one.
        testing::ScopedLogCapture capture(LogLevel::debug);
        scripted->report(step.path);
        // The queue is serial, so when this returns the reported path has been handled.
        reachability.drainForTesting();
        EXPECT_EQ(bus->posted, step.postedSoFar);
        bool sawInfo = false;
        for (const auto& r : capture.handler().records()) {
            if (r.level == LogLevel::info) {
                sawInfo = true;
                EXPECT_NE(step.infoLine, nullptr) << r.text;
                if (step.infoLine) {
                    EXPECT_NE(r.text.find(step.infoLine), std::string::npos);
                }
            }
        }
        // Catches a missing line; the check in the loop catches an unexpected one.
        EXPECT_EQ(sawInfo, step.infoLine != nullptr);
    }
}

TEST(NetworkReachabilityTest, FirstObservationIsLoggedWithTheInterface) {
    auto bus = std::make_shared<RecordingBus>();
    auto monitor = std::make_unique<ScriptedPathMonitor>();
    auto* scripted = monitor.get();
    NetworkReachabilityImpl reachability(bus, std::move(monitor));
    testing::ScopedLogCapture capture(LogLevel::debug);
    scripted->report(path(true, {{"wlan0", InterfaceType::wifi}}));
    reachability.drainForTesting();
    EXPECT_TRUE(capture.contains("PathUpdateHandler: iface=wlan0, reachable=true"));
    EXPECT_TRUE(capture.contains("Initial reachability observation"));
    EXPECT_EQ(bus->posted, std::vector<bool>{true});
}

// Uses the real links, so it relies only on what a Linux machine can be expected to have: a
// loopback link named "lo".
TEST(NetlinkPathMonitorTest, ReadsTheMachinesLinksAndReportsAFirstPath) {
    const auto current = platform::readCurrentPath();
    bool sawLoopback = false;
    for (const auto& iface : current.availableInterfaces) {
        if (iface.name == "lo") sawLoopback = iface.type == InterfaceType::loopback;
    }
    EXPECT_TRUE(sawLoopback);
    runtime::SerialQueue queue("test.netlink");
    auto monitor = platform::makeNetlinkPathMonitor();
    std::promise<NetworkPath> first;
    std::atomic<bool> delivered{false};
    monitor->start(queue, [&](const NetworkPath& p) {
        // A promise accepts one value and throws on a second. The exchange lets only the first
        // path through, however many the monitor reports.
        if (!delivered.exchange(true)) first.set_value(p);
    });
    auto future = first.get_future();
    // Waits without a time limit, so the test hangs if the monitor reports no first path.
    future.wait();
    // The handler refers to local variables, so it must be done before they go out of scope:
    // cancel the monitor, then let the queue run empty.
    monitor->cancel();
    queue.sync([] {});
}

}  // namespace
}  // namespace tessiva::app
