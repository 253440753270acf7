// Workers started as the main program starts them, by a real process that blocks its
// stop signals and is killed with SIGKILL while it starts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/Orphans.h"

extern char** environ;

namespace tessiva::platform {
namespace {

// Announces itself on standard error, which it shares with its starter, and runs until
// stopped.
const std::vector<std::string> kWorker = {"/bin/sh", "-c", "echo worker $$ >&2; exec sleep 600"};

// The worker starter, its standard output and error read here line by line.
class Starter {
public:
    explicit Starter(const std::string& mode) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::vector<std::string> texts{TESSIVA_WORKER_STARTER, mode};
        texts.insert(texts.end(), kWorker.begin(), kWorker.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ::fdopen(ends[0], "r");
    }
    ~Starter() {
        if (pid_ > 0) killAndReap();
        std::fclose(output_);
    }

    pid_t pid() const { return pid_; }
    // The next line it or a worker wrote; empty at the end.
    std::string readLine() {
        char* line = nullptr;
        size_t size = 0;
        const ssize_t n = ::getline(&line, &size, output_);
        std::string text = n > 0 ? std::string(line, static_cast<size_t>(n) - (line[n - 1] == '\n' ? 1 : 0)) : "";
        std::free(line);
        return text;
    }
    // The pid of the next worker that announces itself.
    pid_t nextWorker() {
        for (std::string line = readLine(); !line.empty(); line = readLine()) {
            if (line.rfind("worker ", 0) == 0) return std::stoi(line.substr(7));
        }
        return -1;
    }
    void killAndReap() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

TEST(WorkerProcessTest, NoWorkerOutlivesItsStarterKilledAtAnyMoment) {
    const tessiva::testing::Subreaper subreaper;
    const auto before = tessiva::testing::children();
    // Killed after 1, 2, ... workers have announced themselves, while three threads start
    // and stop others without pause: some kills land while a worker is being started.
    for (int announced = 1; announced <= 8; ++announced) {
        SCOPED_TRACE("killed after " + std::to_string(announced) + " workers");
        Starter starter("churn");
        std::vector<pid_t> workers;
        for (int i = 0; i < announced; ++i) workers.push_back(starter.nextWorker());
        ASSERT_GT(workers.back(), 0);
        starter.killAndReap();
        for (const pid_t worker : workers) tessiva::testing::awaitEnd(worker);
        // Every worker, and every child caught between its start and its program, came
        // to this process when the starter died; each ends.
        tessiva::testing::reapNewChildren(before);
    }
}

TEST(WorkerProcessTest, AWorkerAnswersSigtermThoughItsStarterBlocksIt) {
    Starter starter("once");
    const pid_t worker = starter.nextWorker();
    ASSERT_GT(worker, 0);
    std::ifstream status("/proc/" + std::to_string(worker) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u) << line;
        if (line.rfind("SigIgn:", 0) == 0) EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & (1u << (SIGTERM - 1)), 0u) << line;
    }
    ::kill(worker, SIGTERM);
    EXPECT_EQ(starter.readLine(), "ended was killed by signal 15 (Terminated)");
}

}  // namespace
}  // namespace tessiva::platform
