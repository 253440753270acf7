/*
 * Launches real shells and small system tools to check how their output is logged, how exit codes
 * are reported and how children are reaped, then checks pipe gathering and UTF-8 validation.
 * Launch tests that inspect the log open the capture before Task::run and look at it only after
 * the child has ended, either by passing wait or by calling waitUntilExit. Reaping is judged from
 * /proc, which ties these tests to Linux.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "shared/strings/Utf8.h"
#include "shared/process/Process.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

using Args = std::optional<std::vector<std::string>>;

// Children of this process that have exited but were not reaped.
int zombieChildren() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        // Process directories in /proc are named by their pid; entries that do not start with a
        // digit are something else.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The second field is the command name in parentheses, and the name may itself hold spaces
        // or a ')'. Parsing therefore starts after the last ')': from "12 (a) b) Z 7" it reads
        // state Z and parent 7.
        const size_t close = line.rfind(')');
        // A process may vanish between the listing and the open. The line is then empty, has no
        // ')' and is skipped.
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z') {
            ++count;
        }
    }
    ::closedir(proc);
    return count;
}

std::vector<std::string> toolLines(const testing::ScopedLogCapture& capture, const std::string& prefix) {
    // Keeps what follows the prefix in each captured record, in log order, and drops records
    // without it: with "sh> ", the record "I: (Process) sh> one" yields "one".
    std::vector<std::string> lines;
    for (const auto& text : capture.texts()) {
        const size_t at = text.find(prefix);
        if (at != std::string::npos) lines.push_back(text.substr(at + prefix.size()));
    }
    return lines;
}

TEST(TaskRun, NotExecutableStartsNothing) {
    testing::TempDir dir;
    // A script header alone does not make a file runnable; this case and the missing file must
    // both give a null task.
    dir.write("plain", "#!/bin/sh\n");
    testing::ScopedLogCapture capture;
    EXPECT_EQ(Task::run(dir / "plain", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(Task::run("/nonexistent/tool", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_TRUE(capture.contains("File " + (dir / "plain").string() + " can not be executed"));
    // One record for each of the two refusals, and nothing else.
    EXPECT_EQ(capture.texts().size(), 2u);
}

TEST(TaskRun, CrLfOutputSplitOverReadsIsLoggedPerLineWithTheToolPrefix) {
    testing::ScopedLogCapture capture(LogLevel::info);
    // A line whose halves arrive in two writes, then CR LF, then a last line without end.
    auto task = Task::run("/bin/sh", Args{{"-c", "printf 'on'; sleep 0.05; printf 'e\\r\\ntwo\\n\\n'; "
                                                 "printf 'bad \\377\\n' >&2; printf three"}},
                          std::nullopt, nullptr, nullptr, nullptr, true);
    ASSERT_NE(task, nullptr);
    // The list pins down four rules: "on" and "e" are joined although they arrive apart, the CR
    // before the LF is removed, the empty line after "two" gives no record, and "three" is logged
    // although no newline ends it. The 0xFF byte on standard error is not valid UTF-8, and that
    // line must not appear under the prefix.
    EXPECT_EQ(toolLines(capture, "sh> "), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(capture.contains("I: (Process) sh> one"));
    const auto texts = capture.texts();
    // Since the call waited, the exit record is already there, and it must come after all output,
    // just as the "Running" record must come before it.
    EXPECT_NE(texts.back().find("/bin/sh (pid: " + std::to_string(task->processIdentifier()) + ") returned 0"),
              std::string::npos);
    EXPECT_NE(texts.front().find("Running /bin/sh -c "), std::string::npos);
}

TEST(TaskRun, RunningRecordShowsArgumentsAndDirectory) {
    testing::TempDir dir;
    testing::ScopedLogCapture capture(LogLevel::info);
    auto task = Task::run("/bin/pwd", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, true);
    ASSERT_NE(task, nullptr);
    // Two spaces follow the path when there are no arguments; the same two separate the last
    // argument from "in" when a directory is given.
    EXPECT_TRUE(capture.contains("Running /bin/pwd  "));
    auto inDir = Task::run("/bin/sh", Args{{"-c", "pwd"}}, dir.path().string(), nullptr, nullptr, nullptr, true);
    ASSERT_NE(inDir, nullptr);
    EXPECT_TRUE(capture.contains("Running /bin/sh -c pwd  in " + dir.path().string()));
    // The shell reports the resolved directory, so symbolic links in the temporary path are
    // resolved before comparing.
    EXPECT_TRUE(capture.contains("sh> " + std::filesystem::canonical(dir.path()).string()));
}

TEST(TaskRun, ClaimedOutputIsGatheredAndErrorsAreLogged) {
    testing::ScopedLogCapture capture(LogLevel::info);
    auto out = std::make_shared<Pipe>();
    auto in = std::make_shared<Pipe>();
    // Must not wait here: cat runs until its input ends, and the request is written only after the
    // launch.
    auto task = Task::run("/bin/sh", Args{{"-c", "cat; echo oops >&2"}}, std::nullopt, in, out, nullptr, false);
    ASSERT_NE(task, nullptr);
    const std::string request = "{\"answer\": 42}";
    ASSERT_EQ(::write(in->writeFd(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Gives cat its end of input. Without it the child would keep its output open and gatherData
    // below would not return.
    in->closeWrite();
    EXPECT_EQ(out->gatherData(), request);
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 0);
    // Standard output was claimed by the caller, so only the line from standard error reaches the
    // log.
    EXPECT_EQ(toolLines(capture, "sh> "), std::vector<std::string>{"oops"});
}

TEST(TaskRun, BothPipesClaimedLogsNoOutput) {
    testing::ScopedLogCapture capture(LogLevel::info);
    auto out = std::make_shared<Pipe>();
    auto err = std::make_shared<Pipe>();
    // The pipes are read only after the child has exited, so what it writes has to fit in their
    // buffers; two bytes each do.
    auto task = Task::run("/bin/sh", Args{{"-c", "echo o; echo e >&2; exit 3"}}, std::nullopt, nullptr, out, err,
                          true);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->terminationStatus(), 3);
    EXPECT_EQ(out->gatherData(), "o\n");
    EXPECT_EQ(err->gatherData(), "e\n");
    EXPECT_TRUE(toolLines(capture, "sh> ").empty());
}

TEST(TaskRun, LaunchFailureIsLogged) {
    testing::ScopedLogCapture capture;
    // The tool itself exists and is executable; the missing working directory is what makes the
    // start fail, after the executable check has passed.
    EXPECT_EQ(Task::run("/bin/true", Args{{"x"}}, "/nonexistent/dir", nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_TRUE(capture.contains("Failed to run `/bin/true x`. "));
}

TEST(TaskRun, ChildrenNotWaitedForAreStillReaped) {
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(Task::run("/bin/true", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, false));
    }
    // Waiting on the tasks in turn is enough whatever order the children end in, because each wait
    // concerns one child.
    for (const auto& task : tasks) task->waitUntilExit();
    EXPECT_EQ(zombieChildren(), 0);
    // Dropped at once: reaped all the same.
    auto dropped = Task::run("/bin/true", std::nullopt, std::nullopt, nullptr, nullptr, nullptr, false);
    // Taken before the reset, since afterwards no task is left to ask.
    const pid_t pid = dropped->processIdentifier();
    std::weak_ptr<Task> watch = dropped;
    dropped.reset();
    // Until the reaper has run; the test's time-out bounds the wait.
    while (::kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Signal 0 sends nothing and only tests whether the pid exists. A zombie still exists for this
    // purpose, so the loop above ends when the child has been reaped, not merely when it has
    // exited.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(PipeGather, ReturnsBufferedBytesOnceWritersClosed) {
    Pipe pipe;
    const std::string text(10000, 'z');
    std::thread writer([&] {
        (void)::write(pipe.writeFd(), text.data(), text.size());
        // gatherData reads until the write side is closed; without this the main thread would wait
        // for more bytes and never reach the join.
        pipe.closeWrite();
    });
    EXPECT_EQ(pipe.gatherData(), text);
    writer.join();
}

TEST(Utf8, Validation) {
    // Well-formed sequences of one, two, three and four bytes.
    EXPECT_TRUE(isValidUtf8("plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    // The rejected inputs are a byte that never occurs in UTF-8, a lead byte with its continuation
    // missing, an overlong form of U+0000, and the encoded surrogate U+D800.
    EXPECT_FALSE(isValidUtf8("\xff"));
    EXPECT_FALSE(isValidUtf8("\xc3"));
    EXPECT_FALSE(isValidUtf8("\xc0\x80"));
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));
}

}  // namespace
}  // namespace tessiva

namespace tessiva {
namespace {

TEST(PipeGather, ReadErrorIsLoggedAndBytesSoFarReturned) {
    Pipe pipe;
    // A read side that cannot be read from: reading the write end fails with EBADF.
    Pipe other;
    ::dup2(other.writeFd(), pipe.readFd());
    testing::ScopedLogCapture capture;
    // The very first read fails, so the bytes gathered so far are none; the error must end the
    // loop rather than be retried or thrown.
    EXPECT_EQ(pipe.gatherData(), "");
    EXPECT_TRUE(capture.contains("Reading data from pipe: "));
}

}  // namespace
}  // namespace tessiva
