/*
 * Runs two writer processes on one log file and reads back what they left. startWriter spawns each
 * with a pipe's read end as its standard input; once the test has closed the pipe, both reach end
 * of input and begin logging. After both have exited with 0, the test parses the text and counts
 * the records of each writer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "LogFileRecords.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva {
namespace {

using testing::parseLogFile;
using testing::readFile;
using testing::TempDir;

// Starts a writer whose standard input is `gate`; it begins when the gate closes.
pid_t startWriter(int gate, const std::string& path, const std::string& subsystem, int count,
                  const std::string& rotationSize) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is close-on-exec, but the copy dup2 makes is not, so the child keeps its standard
    // input across exec.
    posix_spawn_file_actions_adddup2(&actions, gate, STDIN_FILENO);
    const std::string countText = std::to_string(count);
    std::vector<char*> argv{const_cast<char*>(TESSIVA_FILE_LOG_WRITER), const_cast<char*>(path.c_str()),
                            const_cast<char*>(subsystem.c_str()), const_cast<char*>(countText.c_str())};
    if (!rotationSize.empty()) argv.push_back(const_cast<char*>(rotationSize.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, TESSIVA_FILE_LOG_WRITER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno; the -1 then trips the
    // caller's ASSERT_GT.
    return result == 0 ? pid : -1;
}

// Without a bound, and with one that both writers pass together once (20000 records of
// about 230 bytes): a rotation by either process loses and cuts nothing.
class FileLogHandlerProcessesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FileLogHandlerProcessesTest, TwoProcessesLeaveEveryRecordIntact) {
    TempDir dir;
    const std::string path = (dir / "Tessiva-group.log").string();
    const std::string backup = (dir / "Tessiva-group.1.log").string();
    int gate[2];
    // Close-on-exec: a writer holding the write end would never see the gate close.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t first = startWriter(gate[0], path, "writer-a", 10000, GetParam());
    const pid_t second = startWriter(gate[0], path, "writer-b", 10000, GetParam());
    ::close(gate[0]);
    ::close(gate[1]);  // both start now
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::map<std::string, std::set<std::string>> seen;
    size_t records = 0, rotations = 0;
    std::string content = readFile(path);
    if (!GetParam().empty()) content = readFile(backup) + content;
    for (const auto& record : parseLogFile(content)) {
        // Counted before the filter below, which skips the handlers' own records, this one
        // included.
        rotations += record.message == "I: (FileLogHandler) Log file has been rotated";
        ASSERT_TRUE(record.wellFormed) << record.message;
        if (record.message.find("I: (FileLogWriter) record ") != 0) continue;  // the handlers' own records
        ++records;
        // Header and message must name the same writer: a record under writer-a has to contain "
        // of writer-a ".
        EXPECT_NE(record.message.find(" of " + record.subsystem + " "), std::string::npos) << record.message;
        seen[record.subsystem].insert(record.message);
    }
    // The total alone could hide a duplicate that makes up for a lost record; the sets hold each
    // message once and would come out short.
    EXPECT_EQ(records, 20000u);
    EXPECT_EQ(seen["writer-a"].size(), 10000u);
    EXPECT_EQ(seen["writer-b"].size(), 10000u);
    EXPECT_EQ(rotations, GetParam().empty() ? 0u : 1u);
}

// 20000 records make about 4.6 million bytes, past 3000000 but short of twice that, so one
// rotation is expected.
INSTANTIATE_TEST_SUITE_P(Bounds, FileLogHandlerProcessesTest, ::testing::Values("", "3000000"),
                         [](const auto& info) { return info.param.empty() ? "unbounded" : "rotating"; });

}  // namespace
}  // namespace tessiva
