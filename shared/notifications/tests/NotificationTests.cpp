/*
 * Tests notification names, the folder check, and requests answered within one process, by a
 * second process or not at all. The fixture configures the process-wide IPCDarwinMessage with a
 * fresh folder and a manual clock, so the response time-out passes only when a test advances it.
 * Because listeners are registered and called asynchronously, the tests drain the listener queue
 * before they post or compare counts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/runtime/ManualClock.h"
#include "shared/notifications/IPCDarwinMessage.h"
#include "shared/notifications/NotificationCenter.h"
#include "shared/process/Process.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

struct TestConfig : IPCDarwinMessageConfig {
    std::string prefix;
    std::filesystem::path folder;
    std::string notificationPrefix() const override { return prefix; }
    std::filesystem::path notificationFolder() const override { return folder; }
};

class Notifications : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Initialised from dir, which therefore has to be declared first. The folder itself is created
    // by the center during config().
    std::filesystem::path folder = dir / "notify";
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

    void SetUp() override {
        auto config = std::make_shared<TestConfig>();
        config->prefix = "group.test";
        config->folder = folder;
        IPCDarwinMessage::config(config, clock);
    }
    // Drops the facility's center, so the next test starts with one for its own folder.
    void TearDown() override { IPCDarwinMessage::config(nullptr); }
};

TEST(NotificationNames, PrefixRequestAndId) {
    EXPECT_EQ(IPCDarwinMessage::requestName("p", "r"), "p.DARWIN_NOTIFICATION.r");
    EXPECT_EQ(IPCDarwinMessage::responseName("p", "r", "7"), "p.DARWIN_NOTIFICATION.r.7");
}

TEST(NotificationCenterFolder, RefusesAFolderOthersCanReach) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "open");
    // Readable by group and others, which is enough to be refused even though the folder belongs
    // to this user.
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
    EXPECT_THROW(NotificationCenter(dir / "open"), std::system_error);
}

TEST(NotificationCenterNames, ArbitraryNamesStayPayloads) {
    testing::TempDir dir;
    NotificationCenter center(dir / "n");
    std::promise<std::string> got;
    // Has path separators, parent steps and a line break, which would matter if the name were ever
    // used as a path.
    const std::string name = "../../etc/passwd\n/x";
    center.addObserver(name, [&](const std::string& arrived) { got.set_value(arrived); });
    center.post(name);
    // Blocks until the receiving thread has delivered the name.
    EXPECT_EQ(got.get_future().get(), name);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.path().filename() == "n";
    EXPECT_EQ(entries, 1u);
}

TEST_F(Notifications, RequestWithoutIdDoesNotWait) {
    EXPECT_TRUE(IPCDarwinMessage::sendRequest("anything", ""));
    // No timer was scheduled, so the call never entered the waiting part.
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(Notifications, ListenerAnswersInTheSameProcess) {
    std::atomic<int> calls{0};
    // Adds 1 where its replacement adds 10, so the total tells them apart: 11 would mean that both
    // ran, 20 that the name was observed twice.
    IPCDarwinMessage::setRequestsListener("ping", [&] { ++calls; });
    IPCDarwinMessage::setRequestsListener("ping", [&] {
        calls += 10;
        IPCDarwinMessage::sendResponse("ping", "1");
    });
    IPCDarwinMessage::drainListenerQueue();
    EXPECT_TRUE(IPCDarwinMessage::sendRequest("ping", "1"));
    // The answer can arrive while a second call is still queued; draining lets such a call show up
    // in the count.
    IPCDarwinMessage::drainListenerQueue();
    EXPECT_EQ(calls, 10);  // replaced, observed once

    IPCDarwinMessage::setRequestsListener("ping", std::nullopt);
    // Removing a listener that was never set must do nothing.
    IPCDarwinMessage::setRequestsListener("unknown", std::nullopt);
    IPCDarwinMessage::setRequestsListener("marker", [] { IPCDarwinMessage::sendResponse("marker", "m"); });
    IPCDarwinMessage::drainListenerQueue();
    IPCDarwinMessage::sendRequest("ping", "");
    // The marker's answer comes after the removed listener would have run.
    EXPECT_TRUE(IPCDarwinMessage::sendRequest("marker", "m"));
    IPCDarwinMessage::drainListenerQueue();
    EXPECT_EQ(calls, 10);
    // The listener table outlives the fixture, so the entry is removed while the center that
    // observes it is still configured.
    IPCDarwinMessage::setRequestsListener("marker", std::nullopt);
    IPCDarwinMessage::drainListenerQueue();
}

TEST_F(Notifications, UnansweredRequestTimesOutFalse) {
    testing::ScopedLogCapture capture(LogLevel::verbose);
    auto answer = std::async(std::launch::async, [] { return IPCDarwinMessage::sendRequest("nobody", "x"); });
    while (clock->pendingCount() == 0) std::this_thread::yield();
    clock->advance(std::chrono::seconds(9));
    // After 9 of the 10 seconds the sender must still be waiting; the next second reaches
    // kResponseTimeout exactly.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(std::chrono::seconds(1));
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(capture.contains("After waiting, result: false"));
    // A late answer finds nobody waiting and changes nothing.
    IPCDarwinMessage::sendResponse("nobody", "x");
}

TEST_F(Notifications, TwoProcessesExchangeRequestAndResponse) {
    auto out = std::make_shared<Pipe>();
    // The prefix and folder must equal the fixture's, or the two processes would use different
    // names or sockets.
    auto peer = Task::run(NOTIFICATION_PEER, std::vector<std::string>{folder.string(), "group.test", "sync", "42"},
                          std::nullopt, nullptr, out, nullptr, false);
    ASSERT_NE(peer, nullptr);
    std::string line;
    char c = 0;
    // Reads byte by byte up to "ready". If the peer ends early, read returns 0 and the assertion
    // below fails instead of the test hanging.
    while (line != "ready" && ::read(out->readFd(), &c, 1) == 1) {
        if (c != '\n') line += c;
    }
    ASSERT_EQ(line, "ready");
    EXPECT_TRUE(IPCDarwinMessage::sendRequest("sync", "42"));
    peer->waitUntilExit();
    // The peer returns 0 only if its listener ran, so this checks the request's side of the
    // exchange and sendRequest the answer's.
    EXPECT_EQ(peer->terminationStatus(), 0);
}

}  // namespace
}  // namespace tessiva
