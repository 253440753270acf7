/*
 * Checks that separate processes can share one preference domain. startWriter() launches the
 * helper program on a folder and domain, and waitFor() turns its end into an exit code the tests
 * can assert on. The test process holds its own UserDefaults on the same folder, so its reads and
 * writes meet those of the children.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/preferences/UserDefaults.h"
#include "testsupport/TempDir.h"

using namespace tessiva::platform;
using tessiva::testing::TempDir;

namespace {

pid_t startWriter(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = PREFERENCES_WRITER;
    argv.push_back(program.data());
    // argv holds bare pointers into program and copy, so both must stay alive and unresized until
    // the fork.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, so it cannot pass for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(PreferencesAcrossProcesses, ReaderWithWarmCacheSeesEveryWriteOfAnotherProcess) {
    TempDir dir;
    UserDefaults reader("group.suite", dir.path());
    reader.set("mine", true);
    EXPECT_FALSE(reader.object("value"));  // the cache is now warm
    for (int round = 1; round <= 5; ++round) {
        ASSERT_EQ(waitFor(startWriter({dir.path().string(), "group.suite", "set", "value", std::to_string(round)})), 0);
        EXPECT_EQ(reader.integerForKey("value"), round);
    }
    EXPECT_TRUE(reader.boolForKey("mine"));
}

TEST(PreferencesAcrossProcesses, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    pid_t a = startWriter({dir.path().string(), "group.suite", "count", "a", "40"});
    pid_t b = startWriter({dir.path().string(), "group.suite", "count", "b", "40"});
    UserDefaults here("group.suite", dir.path());
    for (int i = 0; i < 40; ++i) here.set("c" + std::to_string(i), i);
    ASSERT_EQ(waitFor(a), 0);
    ASSERT_EQ(waitFor(b), 0);
    auto domain = *here.persistentDomain("group.suite");
    // Three writers with 40 distinct keys each: a0 to a39, b0 to b39 and c0 to c39 make 120.
    EXPECT_EQ(domain.size(), 120u);
}
