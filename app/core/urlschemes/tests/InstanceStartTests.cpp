/*
 * Tests the single-instance start, the hand-over of URLs and the main-program lock, mostly with
 * real processes. The tests spawn the probe program, read its output through a pipe and judge it
 * by its exit code. A fresh temporary directory per test holds the instance's lock and socket,
 * which keeps the tests apart. Reading the line "running with 0" is the synchronisation point: the
 * probe prints it after its start has succeeded, so whatever is started next finds a running
 * instance.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/urlschemes/InstanceStart.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::app {
namespace {

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = 0;
    FILE* out = nullptr;

    explicit Child(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which live until the constructor returns;
        // posix_spawn needs a null pointer at the end of the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // With the parent's write end closed, reading reaches end of file once the child ends;
        // otherwise line() would block on a child that printed nothing.
        out = ::fdopen(fds[0], "r");
    }
    ~Child() {
        if (out) std::fclose(out);
    }
    // Blocks until a line or the end of the output. The newline stays in the result, and an empty
    // string means that the output has ended.
    std::string line() {
        char buffer[1024];
        if (!std::fgets(buffer, sizeof buffer, out)) return {};
        return buffer;
    }
    // Waits for the child and reaps it, so call it once per child. A child ended by a signal gives
    // -1.
    int exitCode() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(InstanceStartTest, SecondStartHandsItsUrlToTheRunningInstance) {
    testing::TempDir dir;
    Child first({INSTANCE_PROBE, dir.path().string()});
    EXPECT_EQ(first.line(), "running with 0\n");
    // Were the flag handed over too, the first "got" line below would show it instead of the URL.
    Child second({INSTANCE_PROBE, dir.path().string(), "--verbose", "bktessivainternal:open_settings?page=general"});
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.line(), "");  // it never ran
    EXPECT_EQ(first.line(), "got bktessivainternal:open_settings?page=general\n");
    EXPECT_EQ(first.exitCode(), 0);
}

// A client of the same user that connects to the running instance and sends a byte now
// and then, never ending its hand-over.
class TricklingClient {
public:
    explicit TricklingClient(const std::filesystem::path& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Started last, when the socket is connected and the other members are initialised. The
        // loop sends one byte at once, then another every 500 ms until stop_ is set.
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            do {
                // MSG_NOSIGNAL turns a connection closed by the instance into a failed send that
                // ends the thread, instead of a SIGPIPE that would end the test program.
                if (::send(fd_, "b", 1, MSG_NOSIGNAL) != 1) return;
            } while (!stopped_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; }));
        });
    }
    ~TricklingClient() {
        {
            // Setting stop_ under the mutex keeps the thread from missing the wake-up between its
            // check and its wait. The socket is closed after the join, so no send can use a closed
            // descriptor.
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

TEST(InstanceStartTest, AClientThatNeverEndsDoesNotBlockTheNextHandOver) {
    testing::TempDir dir;
    Child first({INSTANCE_PROBE, dir.path().string()});
    ASSERT_EQ(first.line(), "running with 0\n");
    // Connects before the second start, so the instance already has an unfinished client when the
    // real hand-over arrives.
    TricklingClient slow(dir.path() / (std::string(kMainInstanceName) + ".sock"));
    Child second({INSTANCE_PROBE, dir.path().string(), "bktessivainternal:open_settings?page=general"});
    const int handedOver = second.exitCode();
    if (handedOver != 0) ::kill(first.pid, SIGKILL);  // it would wait for ever
    ASSERT_EQ(handedOver, 0);
    EXPECT_EQ(second.line(), "");  // it never ran
    EXPECT_EQ(first.line(), "got bktessivainternal:open_settings?page=general\n");
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(MainProgramLockTest, ProbesNeverTakeTheLockFromAStartingInstance) {
    testing::TempDir dir;
    std::atomic<bool> stop{false};
    std::vector<std::thread> probes;
    for (int i = 0; i < 4; ++i) {
        probes.emplace_back([&] {
            while (!stop) (void)isMainProgramRunning(dir.path());
        });
    }
    // A probe that held the lock even briefly would make one of these starts fail.
    for (int round = 0; round < 300; ++round) {
        // The claim is released at the end of each round, which lets the next round claim again
        // while the four threads keep probing.
        auto instance = platform::SingleInstance::claim(dir.path(), kMainInstanceName);
        ASSERT_TRUE(instance) << "round " << round;
    }
    stop = true;
    for (auto& probe : probes) probe.join();
    EXPECT_FALSE(isMainProgramRunning(dir.path()));
}

TEST(MainProgramLockTest, TheEndWatchSeesTheProgramEndAndHoldsNothing) {
    testing::TempDir dir;
    EXPECT_EQ(watchMainProgramEnd(dir.path(), [] {}), nullptr);  // nothing runs: nothing to wait for
    Child main({INSTANCE_PROBE, dir.path().string()});
    ASSERT_EQ(main.line(), "running with 0\n");
    EXPECT_TRUE(isMainProgramRunning(dir.path()));
    // Declared before the watch, so it is destroyed after it and the callback does not meet a dead
    // promise.
    std::promise<void> ended;
    auto watch = watchMainProgramEnd(dir.path(), [&] { ended.set_value(); });
    ASSERT_NE(watch, nullptr);
    // The waiting watcher does not count as an instance: another start is still refused
    // by the running one only.
    EXPECT_FALSE(platform::SingleInstance::claim(dir.path(), kMainInstanceName));
    ::kill(main.pid, SIGKILL);
    // Reaps the killed process; the result is not checked, since a signal gives no exit status.
    main.exitCode();
    ended.get_future().wait();
    EXPECT_FALSE(isMainProgramRunning(dir.path()));
    // The watcher gave its read lock back at once: the next start gets the lock.
    EXPECT_TRUE(platform::SingleInstance::claim(dir.path(), kMainInstanceName));
}

// The scheme matches in either case, and the URL keeps its spelling and order. "bad%zz" has the
// right scheme but a bad percent escape, so it is dropped.
TEST(InstanceStartTest, ArgumentsGiveOnlyInternalUrls) {
    EXPECT_EQ(internalUrlsFromArguments({"--flag", "bktessivaInternal:restart", "https://x.org", "BKTESSIVAINTERNAL:restart",
                                         "bktessivaInternal:bad%zz"}),
              (std::vector<std::string>{"bktessivaInternal:restart", "BKTESSIVAINTERNAL:restart"}));
}

}  // namespace
}  // namespace tessiva::app
