#include "platform/contentblocker/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "shared/process/BoundChild.h"

extern char** environ;

namespace tessiva::platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

int pidDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::vector<std::string> childEnvironment(const std::vector<std::string>& defaults,
                                          const std::filesystem::path& temporaryFolder) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        if (temporaryFolder.empty() || std::string_view(*entry).rfind("TMPDIR=", 0) != 0) entries.emplace_back(*entry);
    }
    if (!temporaryFolder.empty()) entries.push_back("TMPDIR=" + temporaryFolder.string());
    for (const auto& entry : defaults) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; })) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// The process's resident bytes, or nothing once it is gone.
std::optional<std::uintmax_t> residentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uintmax_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    return resident * static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
}

// How often a worker's memory, and whether it is still wanted, is looked at: often
// enough that a compile growing by tens of megabytes a second is stopped near its bound.
constexpr int kMemoryLookMilliseconds = 100;

}  // namespace

std::string WorkerOutcome::describe() const {
    switch (end) {
        case End::exited: return "exited with code " + std::to_string(code);
        case End::killedBySignal: return "was killed by signal " + std::to_string(code) + " (" + strsignal(code) + ")";
        case End::timedOut: return "did not finish within its time limit and was stopped";
        case End::outOfMemory:
            return "held more than its memory bound of " + std::to_string(code) + " MB and was stopped";
        case End::stopped: return "was stopped: its work was no longer wanted";
        case End::notStarted: return "could not be started: " + error;
    }
    return {};
}

WorkerOutcome runWorkerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit, runtime::Clock& clock,
                               const std::vector<std::string>& environmentDefaults, const WorkerBounds& bounds) {
    WorkerOutcome outcome;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    // The clock's timer wakes the wait below through this descriptor; the timer keeps it
    // open, so a timer that fires after the worker ended writes into nothing that matters.
    auto limitReached = std::make_shared<Descriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (limitReached->get() < 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // Set before the start, so the limit runs from a point the caller can tell.
    const auto timer = clock.schedule(timeLimit, [limitReached] {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(limitReached->get(), &one, sizeof one);
    });

    // A worker may not outlive this process, nor ignore the stop signals it blocks.
    std::error_code startError;
    const pid_t pid = startBoundChild(program.string(), args, childEnvironment(environmentDefaults, bounds.temporaryFolder),
                                      {.output = writeEnd.get()}, startError);
    writeEnd.reset();
    if (pid < 0) {
        timer->cancel();
        outcome.error = program.string() + ": " + startError.message();
        return outcome;
    }
    Descriptor exited(pidDescriptor(pid));

    bool outputOpen = true, running = true;
    while (running) {
        pollfd watched[3] = {{exited.get(), POLLIN, 0},
                             {outputOpen ? readEnd.get() : -1, POLLIN, 0},
                             {limitReached->get(), POLLIN, 0}};
        const bool looks = bounds.memoryBytes || bounds.stopWanted;
        const int ready = ::poll(watched, 3, looks ? kMemoryLookMilliseconds : -1);
        if (watched[2].revents || (ready < 0 && errno != EINTR)) {
            ::kill(pid, SIGKILL);
            outcome.end = WorkerOutcome::End::timedOut;
            break;
        }
        if (bounds.stopWanted && bounds.stopWanted()) {
            ::kill(pid, SIGKILL);
            outcome.end = WorkerOutcome::End::stopped;
            break;
        }
        if (bounds.memoryBytes && residentBytes(pid).value_or(0) > bounds.memoryBytes) {
            ::kill(pid, SIGKILL);
            outcome.end = WorkerOutcome::End::outOfMemory;
            outcome.code = static_cast<int>(bounds.memoryBytes >> 20);
            break;
        }
        if (watched[1].revents) {
            char buffer[4096];
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n > 0) outcome.output.append(buffer, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) outputOpen = false;
        }
        // Without a pid descriptor the end of the output stands for the end of the process.
        if ((exited.get() >= 0 && watched[0].revents) || (exited.get() < 0 && !outputOpen)) running = false;
    }
    timer->cancel();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (outcome.stoppedAtBound() || outcome.end == WorkerOutcome::End::stopped) return outcome;
    // What it wrote just before it ended.
    if (outputOpen) {
        ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<size_t>(n));
    }
    if (WIFSIGNALED(status)) {
        outcome.end = WorkerOutcome::End::killedBySignal;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.end = WorkerOutcome::End::exited;
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace tessiva::platform
