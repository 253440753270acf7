/*
 * Runs DirectoryMonitor against real temporary folders: a change inside one, silence after a stop,
 * and a restart once the folder was made anew, besides a path that is missing. Notifications
 * arrive asynchronously, so the tests wait with eventually() for a counter to rise instead of
 * checking it at once.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "shared/monitors/DirectoryMonitor.h"
#include "shared/monitors/tests/MonitorTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

struct CountingDelegate : DirectoryMonitorDelegate {
    void directoryMonitorDidObserveChange(DirectoryMonitor&) override { ++calls; }
    // Atomic, because the callback may raise it on another thread while the test reads it.
    std::atomic<int> calls{0};
};

TEST(DirectoryMonitor, MissingPathDoesNotStart) {
    testing::ScopedLogCapture capture;
    auto monitor = DirectoryMonitor::create("/nonexistent/folder");
    // Starting fails outright here, unlike with FileSystemMonitor, which accepts a missing path
    // and waits for it.
    EXPECT_FALSE(monitor->startMonitoring());
    EXPECT_FALSE(monitor->onMonitoring());
    EXPECT_TRUE(capture.contains("Open /nonexistent/folder for file notifications"));
}

TEST(DirectoryMonitor, ReportsChangesInsideTheFolder) {
    testing::TempDir dir;
    auto delegate = std::make_shared<CountingDelegate>();
    auto monitor = DirectoryMonitor::create(dir.path().string());
    monitor->setDelegate(delegate);
    ASSERT_TRUE(monitor->startMonitoring());
    EXPECT_TRUE(monitor->onMonitoring());
    EXPECT_FALSE(monitor->startMonitoring());  // already watching
    dir.write("new", "x");
    ASSERT_TRUE(eventually([&] { return delegate->calls > 0; }));
    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->onMonitoring());
}

TEST(DirectoryMonitor, StoppedMonitorReportsNothing) {
    testing::TempDir dir;
    auto delegate = std::make_shared<CountingDelegate>();
    auto monitor = DirectoryMonitor::create(dir.path().string());
    monitor->setDelegate(delegate);
    // The monitor really runs before it is stopped, so the zero count at the end isn't just that
    // of a monitor that never started.
    ASSERT_TRUE(monitor->startMonitoring());
    monitor->stopMonitoring();
    dir.write("new", "x");
    // A second, started monitor of the same folder proves the event was delivered.
    auto witness = DirectoryMonitor::create(dir.path().string());
    auto witnessDelegate = std::make_shared<CountingDelegate>();
    witness->setDelegate(witnessDelegate);
    ASSERT_TRUE(witness->startMonitoring());
    dir.write("second", "y");
    ASSERT_TRUE(eventually([&] { return witnessDelegate->calls > 0; }));
    EXPECT_EQ(delegate->calls, 0);
    witness->stopMonitoring();
}

TEST(DirectoryMonitor, RestartWatchesTheRecreatedFolder) {
    testing::TempDir dir;
    fs::create_directory(dir / "watched");
    auto delegate = std::make_shared<CountingDelegate>();
    auto monitor = DirectoryMonitor::create((dir / "watched").string());
    monitor->setDelegate(delegate);
    ASSERT_TRUE(monitor->startMonitoring());
    fs::remove(dir / "watched");
    // The removal has to be noticed before the folder is made again, else its late notification
    // could be mistaken for the write below.
    ASSERT_TRUE(eventually([&] { return delegate->calls > 0; }));
    fs::create_directory(dir / "watched");
    ASSERT_TRUE(monitor->restartMonitoring());
    // The removal already raised the counter, so the last wait must ask for more than this value,
    // not just for more than zero.
    const int before = delegate->calls;
    dir.write("watched/file", "x");
    ASSERT_TRUE(eventually([&] { return delegate->calls > before; }));
    monitor->stopMonitoring();
}

}  // namespace
}  // namespace tessiva
