/*
 * Tests the watch that reports the end of a program by way of its single-instance lock. A
 * LockHolder starts a helper process that takes the lock, the test places a watch on the same
 * folder and name, and killing the helper is what should make the callback run. Other tests cover
 * when no watch is given at all, which names are accepted as identifiers, and which runtime folder
 * is used. ScopedEnv redirects that folder through the environment.
 */
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>

#include "crashreporter/MainAppWatch.h"
#include "platform/paths/DataPaths.h"
#include "platform/urlhandler/SingleInstance.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::crashreporter {
namespace {

namespace fs = std::filesystem;

// Another process holding a program's single-instance lock, as the main program does.
class LockHolder {
public:
    // Returns only once the helper has reported its lock, so a test can place a watch straight
    // away without racing the helper's start.
    LockHolder(const fs::path& folder, const std::string& name) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe ends are close-on-exec, but the copy made by dup2 is not, so the helper keeps
        // just its standard output.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string folderText = folder.string();
        char* argv[] = {const_cast<char*>(LOCK_HOLDER), const_cast<char*>(folderText.c_str()),
                        const_cast<char*>(name.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid_, LOCK_HOLDER, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char said[5] = {};
        // The read blocks until the helper writes "held". The parent's write end is already
        // closed, so a helper that dies early yields end of file instead of a hang. Four bytes
        // into a zeroed five-byte buffer leave the text terminated.
        const bool held = rc == 0 && ::read(out[0], said, 4) == 4 && std::string(said) == "held";
        ::close(out[0]);
        if (!held) throw std::runtime_error("the lock holder did not take the lock");
    }
    ~LockHolder() { kill(); }

    // Can be called repeatedly: a test kills the holder early and the destructor calls again.
    // Waiting reaps the child, so the process has ended when this returns.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Resetting the id keeps a second call from signalling a process that has since been given
        // the same number.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(MainAppWatchTest, TheEndOfTheHolderFiresTheWatchOnce) {
    testing::TempDir dir;
    LockHolder holder(dir.path(), "com.tessiva.app");
    InstanceLockWatcher watcher(dir.path());
    std::promise<void> ended;
    std::atomic<int> calls{0};
    // The watch is declared after the promise and the counter, so it is destroyed before the
    // variables its callback refers to.
    auto watch = watcher.watch("com.tessiva.app", [&] {
        // A second set_value would throw, so just the first call sets the promise while the
        // counter still records extra ones.
        if (calls++ == 0) ended.set_value();
    });
    ASSERT_NE(watch, nullptr);

    const auto start = std::chrono::steady_clock::now();
    holder.kill();
    ended.get_future().wait();
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    ::testing::Test::RecordProperty("kill_to_watch_ms", std::to_string(elapsed.count()));
    // Dropping the watch first ends further callbacks, which makes the count final.
    watch.reset();
    EXPECT_EQ(calls, 1);
}

TEST(MainAppWatchTest, DroppingAWatchStopsItWithoutFiring) {
    testing::TempDir dir;
    LockHolder holder(dir.path(), "com.tessiva.app");
    InstanceLockWatcher watcher(dir.path());
    bool fired = false;
    auto watch = watcher.watch("com.tessiva.app", [&] { fired = true; });
    ASSERT_NE(watch, nullptr);
    // The order matters: the watch goes while the holder is still alive, so the kill that follows
    // has nothing left to notify.
    watch.reset();
    holder.kill();
    EXPECT_FALSE(fired);
}

TEST(MainAppWatchTest, NothingWatchedWhenTheProgramDoesNotRun) {
    testing::TempDir dir;
    InstanceLockWatcher watcher(dir.path());
    const auto never = [] { ADD_FAILURE() << "fired"; };
    // No lock file: none is made.
    EXPECT_EQ(watcher.watch("com.tessiva.app", never), nullptr);
    EXPECT_FALSE(fs::exists(dir / "com.tessiva.app.lock"));
    // A lock file that nobody holds: the program has ended.
    { auto claimed = platform::SingleInstance::claim(dir.path(), "com.tessiva.app"); }
    // Without the leftover file the next check would merely repeat the case of no lock file.
    ASSERT_TRUE(fs::exists(dir / "com.tessiva.app.lock"));
    EXPECT_EQ(watcher.watch("com.tessiva.app", never), nullptr);
    // No usable runtime folder.
    EXPECT_EQ(InstanceLockWatcher(std::nullopt).watch("com.tessiva.app", never), nullptr);
}

TEST(MainAppWatchTest, OnlyIdentifiersNameALockFile) {
    testing::TempDir dir;
    // The runtime folder sits one level down so that "../x" would lead to the held x.lock beside
    // it, and "a/b" to the held run/a/b.lock.
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime / "a");
    // Held locks that a name which is a path could reach.
    LockHolder outside(dir.path(), "x");
    LockHolder nested(runtime / "a", "b");
    // "com.link" has a valid shape, so here the refusal must come from the lock file being a
    // symbolic link.
    fs::create_symlink(dir / "x.lock", runtime / "com.link.lock");
    InstanceLockWatcher watcher(runtime);
    const auto never = [] { ADD_FAILURE() << "fired"; };
    for (const std::string& name : std::vector<std::string>{"../x", "a/b", "", std::string(300, 'a'), "com.link"}) {
        EXPECT_EQ(watcher.watch(name, never), nullptr) << name;
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(runtime)) entries.push_back(entry.path().filename());
    // Directory iteration has no fixed order. The exact list also shows that no refused name left
    // a file behind.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"a", "com.link.lock"}));
}

TEST(MainAppWatchTest, BundleIdentifierShape) {
    // The length limit is tested on both sides, 255 and 256. The last text is given its length of
    // 3, since a plain literal would stop at the zero byte and become "a".
    const std::pair<std::string, bool> cases[] = {
        {"com.tessiva.app", true}, {"A-1.b2", true},      {"x", true},           {std::string(255, 'a'), true},
        {std::string(256, 'a'), false}, {"", false},      {".a", false},         {"a.", false},
        {"a..b", false},           {"a/b", false},        {"../x", false},       {"a b", false},
        {"a_b", false},            {"ä.b", false},        {std::string("a\0b", 3), false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isBundleIdentifier(text), valid) << text;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null value unsets the variable. The name is kept as a pointer and must outlive the object,
    // while the old value is copied because setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(MainAppWatchTest, RuntimeFolderIsTheOneTheProgramsUse) {
    testing::TempDir dir;
    ScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    // Never made by the watcher.
    EXPECT_EQ(existingRuntimeFolder(), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "tessiva"));
    // The programs make it first; only then is it there to find.
    const fs::path made = platform::runtimeFolder();
    EXPECT_EQ(existingRuntimeFolder(), std::optional<fs::path>(made));
    // Open to others: not trusted.
    ::chmod((dir / "tessiva").c_str(), 0755);
    EXPECT_EQ(existingRuntimeFolder(), std::nullopt);
    ::chmod((dir / "tessiva").c_str(), 0700);

    // Scopes unwind in reverse: this one puts the temporary path back, then the outer one restores
    // the original value.
    ScopedEnv empty("XDG_RUNTIME_DIR", "");
    const fs::path fallback = platform::runtimeFolder();
    EXPECT_EQ(existingRuntimeFolder(), std::optional<fs::path>(fallback));
}

}  // namespace
}  // namespace tessiva::crashreporter
