/*
 * Tests the monitor on real files in a temporary folder, along with the path helpers and the
 * boundary rules, which are checked on plain text. The fixture starts monitors whose chain ends at
 * the temporary folder and records what the delegate gets. Events pass through a reader thread, a
 * queue and a pool, so results are awaited with eventually(); armedPaths() shows which nodes hold
 * a watch at that moment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "shared/monitors/FileSystemMonitor.h"
#include "shared/monitors/PathComponents.h"
#include "shared/monitors/tests/MonitorTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Calls come in on pool threads while the test reads, so both lists are kept under a mutex.
class RecordingDelegate : public FileSystemMonitorDelegate {
public:
    void fileSystemMonitor(FileSystemMonitor&, FileSystemEvent events) override {
        std::lock_guard lock(mutex_);
        events_.push_back(events);
    }
    void fileSystemMonitorDidFailToRestart(FileSystemMonitor&, const std::string& path) override {
        std::lock_guard lock(mutex_);
        failures_.push_back(path);
    }
    std::vector<FileSystemEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Works on the copy from events() and must not hold the mutex itself, as events() locks it and
    // std::mutex isn't recursive.
    bool saw(FileSystemEvent flag) const {
        for (auto e : events())
            if (contains(e, flag)) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FileSystemEvent> events_;
    std::vector<std::string> failures_;
};

// Creates the file when it is missing; the temporary stream closes, and so flushes, before this
// returns.
void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

class FileSystemMonitorTest : public ::testing::Test {
protected:
    // The delegate is set before the start so that no early event misses it. The monitor holds it
    // only weakly; the fixture's member keeps it alive. EXPECT is used since ASSERT can't return
    // from a function with a result.
    std::shared_ptr<FileSystemMonitor> start(const fs::path& path) {
        auto monitor = FileSystemMonitor::create(path.string(), dir_.path().string());
        monitor->setDelegate(delegate_);
        EXPECT_TRUE(monitor->startMonitoring());
        return monitor;
    }
    testing::TempDir dir_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST(MonitorPaths, ComponentsAndJoin) {
    using monitor_paths::components;
    EXPECT_EQ(components("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(components("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(components("/"), (std::vector<std::string>{"/"}));
    EXPECT_EQ(components(""), (std::vector<std::string>{"/"}));
    EXPECT_EQ(monitor_paths::join({"/", "a", "b"}), "/a/b");
    EXPECT_TRUE(monitor_paths::liesUnder("/a/b/c", "/a/b"));
    EXPECT_TRUE(monitor_paths::liesUnder("/a/b", "/a/b"));
    EXPECT_FALSE(monitor_paths::liesUnder("/a/bc", "/a/b"));
}

TEST_F(FileSystemMonitorTest, PathIsNormalisedAndChainRunsToTheRoot) {
    // A given root is used without looking at the disk, so these folders needn't exist.
    auto monitor = FileSystemMonitor::create("/x//y/z/", std::string("/x"));
    EXPECT_EQ(monitor->path(), "/x/y/z");
    EXPECT_EQ(monitor->chainPaths(), (std::vector<std::string>{"/x/y/z", "/x/y", "/x"}));
    // The root only fixes the depth; it need not be an ancestor.
    auto other = FileSystemMonitor::create("/x/y/z", std::string("/q/r"));
    // /q/r has three components, so /x/y (three) joins the path and /x (two) is left out.
    EXPECT_EQ(other->chainPaths(), (std::vector<std::string>{"/x/y/z", "/x/y"}));
}

TEST_F(FileSystemMonitorTest, MissingFileIsArmedWhenCreatedAndItsWritesReported) {
    fs::create_directories(dir_ / "reports");
    const auto file = dir_ / "reports/crash.log";
    testing::ScopedLogCapture capture(LogLevel::debug);
    auto monitor = start(file);
    EXPECT_TRUE(capture.contains("Path " + file.string() + " doesn't exist yet."));
    EXPECT_EQ(monitor->armedPaths(), (std::vector<std::string>{(dir_ / "reports").string(), dir_.path().string()}));

    // The file appears whole (renamed in), so no write can land before it is armed.
    dir_.write("staged.log", "created");
    fs::rename(dir_ / "staged.log", file);
    // Three nodes: the file, reports and the temporary folder. The move into reports is an event
    // of node 1, which makes the monitor arm node 0.
    ASSERT_TRUE(eventually([&] { return monitor->armedPaths().size() == 3; }));
    EXPECT_TRUE(delegate_->events().empty());  // the creation itself is not the path's event

    append(file, "more");
    ASSERT_TRUE(eventually([&] { return delegate_->saw(FileSystemEvent::write); }));
}

TEST_F(FileSystemMonitorTest, DeletedFileIsReportedAndDisarmed) {
    dir_.write("reports/crash.log", "x");
    const auto file = dir_ / "reports/crash.log";
    auto monitor = start(file);
    ASSERT_EQ(monitor->armedPaths().size(), 3u);
    fs::remove(file);
    ASSERT_TRUE(eventually([&] { return delegate_->saw(FileSystemEvent::del); }));
    // Two remain, reports and the temporary folder: the file's node has lost its watch and waits
    // for reports to change.
    ASSERT_TRUE(eventually([&] { return monitor->armedPaths().size() == 2; }));
    EXPECT_EQ(monitor->armedPaths()[0], (dir_ / "reports").string());
}

// Removed and made again at once, the folder often gets its old inode number back: it
// must be watched again all the same. Each round watches an empty folder of its own, so
// only the new folder's watch can report a write.
TEST_F(FileSystemMonitorTest, FolderRemovedAndMadeAgainAtOnceIsWatchedAgain) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto folder = dir_ / ("reports-" + std::to_string(round));
        fs::create_directories(folder);
        // A new recorder each round, so that a write seen in an earlier round can't end this one's
        // wait.
        delegate_ = std::make_shared<RecordingDelegate>();
        auto monitor = start(folder);
        fs::remove(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(eventually([&] {
            // Written again on each try: a write made before the new folder is watched leaves no
            // event behind.
            append(folder / "crash.json", "x");
            return delegate_->saw(FileSystemEvent::write);
        }));
        monitor->stopMonitoring();
    }
}

TEST_F(FileSystemMonitorTest, MiddleFolderMovedAwayAndBackDisarmsAndRearms) {
    dir_.write("a/b/file", "x");
    const auto file = dir_ / "a/b/file";
    auto monitor = start(file);
    ASSERT_EQ(monitor->armedPaths().size(), 4u);

    fs::rename(dir_ / "a", dir_ / "moved");
    // Waiting for this matters: until file, b and a are disarmed, the write below could still be
    // reported.
    ASSERT_TRUE(eventually([&] { return monitor->armedPaths().size() == 1; }));
    EXPECT_EQ(monitor->armedPaths()[0], dir_.path().string());
    // Writes to the moved file are not the path's events any more.
    append(dir_ / "moved/b/file", "elsewhere");

    fs::rename(dir_ / "moved", dir_ / "a");
    ASSERT_TRUE(eventually([&] { return monitor->armedPaths().size() == 4; }));
    // Checked before the next write, so a write flag here would point to the one made elsewhere.
    EXPECT_FALSE(delegate_->saw(FileSystemEvent::write));
    append(file, "back");
    ASSERT_TRUE(eventually([&] { return delegate_->saw(FileSystemEvent::write); }));
}

TEST_F(FileSystemMonitorTest, OnlyLeafEventsReachTheDelegate) {
    dir_.write("logs/app.log", "x");
    auto monitor = start(dir_ / "logs/app.log");
    // This file and the next cause events of the logs folder (node 1) and the temporary folder
    // (node 2), which only have the chain checked again.
    dir_.write("logs/other.log", "sibling");
    dir_.write("unrelated", "y");
    append(dir_ / "logs/app.log", "leaf");
    ASSERT_TRUE(eventually([&] { return !delegate_->events().empty(); }));
    for (auto events : delegate_->events()) EXPECT_FALSE(contains(events, FileSystemEvent::link));
    EXPECT_TRUE(delegate_->saw(FileSystemEvent::write));
}

TEST_F(FileSystemMonitorTest, StopDisarmsAndStartAgainRearms) {
    dir_.write("logs/app.log", "x");
    auto monitor = start(dir_ / "logs/app.log");
    EXPECT_TRUE(monitor->isMonitoring());
    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_TRUE(monitor->armedPaths().empty());
    EXPECT_TRUE(monitor->startMonitoring());
    // The stop cleared each node's watch and identity, so the start arms all three anew.
    EXPECT_EQ(monitor->armedPaths().size(), 3u);
}

TEST_F(FileSystemMonitorTest, NoAccessibleRootGivesAMonitorThatCannotStart) {
    testing::ScopedLogCapture capture;
    // The boundary is the missing first component (depth 2), so the climb tries
    // /nonexistent-root-xyz/a and /nonexistent-root-xyz, finds neither and ends before "/". The
    // chain stays empty.
    auto monitor = FileSystemMonitor::create("/nonexistent-root-xyz/a/b");
    EXPECT_TRUE(capture.contains("Failed to find accessible root path for '/nonexistent-root-xyz/a/b'"));
    EXPECT_FALSE(monitor->startMonitoring());
    EXPECT_TRUE(capture.contains("Path info is not initialized"));
    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->isMonitoring());
}

TEST_F(FileSystemMonitorTest, DefaultRestartFailureIsLogged) {
    // Overrides only what is pure virtual, which leaves the base class's default in place for the
    // call below.
    struct Quiet : FileSystemMonitorDelegate {
        void fileSystemMonitor(FileSystemMonitor&, FileSystemEvent) override {}
    } quiet;
    auto monitor = FileSystemMonitor::create("/x/y", std::string("/x"));
    testing::ScopedLogCapture capture;
    quiet.fileSystemMonitorDidFailToRestart(*monitor, "/x/y");
    EXPECT_TRUE(capture.contains("FileSystemMonitor(/x/y failed to restart on path /x/y"));
}

TEST_F(FileSystemMonitorTest, RootFoundWithinTheBoundary) {
    fs::create_directories(dir_ / "a");
    HomeLayout layout{"/home/nobody", "/home/nobody", "/home/nobody/group", {}};
    auto monitor = FileSystemMonitor::create((dir_ / "a/b/c").string(), std::nullopt, layout);
    // Outside the home the boundary is the first component: /tmp.
    const auto chain = monitor->chainPaths();
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), (dir_ / "a/b/c").string());
    // The missing a/b is skipped and each existing parent replaces the last candidate. This
    // expects the temporary directory to be a single component deep, as /tmp is.
    EXPECT_EQ(chain.back(), fs::temp_directory_path().string());
}

struct BoundaryCase {
    const char* path;
    const char* expected;
};

class WatchBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(WatchBoundaryTest, FindsTheTopFolder) {
    // Process home and real home differ, so the mapping onto the real home is tried too.
    HomeLayout sandboxed{"/home/u",
                         "/home/u/.var/app/tessiva",
                         "/home/u/.local/share/tessiva/group",
                         {"/home/u/.var/app/tessiva/Documents", "/home/u/.var/app/tessiva/.cache"}};
    EXPECT_EQ(watchBoundary(GetParam().path, sandboxed), GetParam().expected);
}

// The path other/x is in no listed folder and falls back to the process home, elsewhere/x to the
// real one. The last case expands to the process home and loses its dots before it is compared
// with the folders.
INSTANTIATE_TEST_SUITE_P(
    Paths, WatchBoundaryTest,
    ::testing::Values(BoundaryCase{"/var/log/x", "/var"}, BoundaryCase{"/", "/"},
                      BoundaryCase{"/home/u/.local/share/tessiva/group/logs/a", "/home/u/.local/share/tessiva/group"},
                      BoundaryCase{"/home/u/.var/app/tessiva/.cache/r/x", "/home/u/.var/app/tessiva/.cache"},
                      BoundaryCase{"/home/u/.cache/r/x", "/home/u/.cache"},  // mapped onto the real home
                      BoundaryCase{"/home/u/.var/app/tessiva/other/x", "/home/u/.var/app/tessiva"},
                      BoundaryCase{"/home/u/elsewhere/x", "/home/u"},
                      BoundaryCase{"~/./.cache/../.cache/r", "/home/u/.var/app/tessiva/.cache"}));

}  // namespace
}  // namespace tessiva
