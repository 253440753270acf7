/*
 * Support code for tests that run XPC clients, listeners and child programs together. A scope
 * object points the process environment at a temporary folder and swaps the shared logger's
 * handlers for a recording one, so children started afterwards inherit the same folder. Delegates
 * record connections as they are configured, and child programs are driven through a pair of
 * pipes. The blocking waits share one pattern: a callback changes state under a mutex and
 * notifies, and the test sleeps on a condition variable until its predicate holds.
 */
#include "xpc/tests/support/XpcTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "shared/codesign/CodeSignature.h"
#include "xpc/XPCGateProtocol.h"

extern char** environ;

namespace tessiva::xpc::test {
namespace fs = std::filesystem;

namespace {

// Sockets may still be closing when the last test ends; the worker pool stops before
// the process's statics are destroyed under its handlers.
class StopWorkersAtExit final : public ::testing::Environment {
public:
    void TearDown() override {
        runtime::threadPool().stop();
        runtime::threadPool().join();
    }
};

// Runs during static initialisation, so the environment is registered before any test starts;
// GoogleTest owns and deletes the object.
[[maybe_unused]] auto* const stopWorkers = ::testing::AddGlobalTestEnvironment(new StopWorkersAtExit);

}  // namespace

// Only the text is kept, as an owned copy because the view may not outlive the call. Level and
// date can't be matched by waitFor().
void LogWaiter::log(LogLevel, LogDate, std::string_view text) {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(text);
    changed_.notify_all();
}

// Counts matching records, not occurrences: a line holding the fragment twice adds one.
size_t LogWaiter::count(const std::string& fragment) const {
    std::lock_guard guard(mutex_);
    size_t found = 0;
    for (const auto& line : lines_)
        if (line.find(fragment) != std::string::npos) ++found;
    return found;
}

void LogWaiter::waitFor(const std::string& fragment, size_t times) {
    std::unique_lock lock(mutex_);
    // The predicate repeats the loop of count() because calling it here would lock mutex_ a second
    // time and deadlock. Lines are never removed, so records logged before the call count too:
    // with two matches already stored, waiting for 2 returns at once.
    changed_.wait(lock, [&] {
        size_t found = 0;
        for (const auto& line : lines_)
            if (line.find(fragment) != std::string::npos) ++found;
        return found >= times;
    });
}

std::string LogWaiter::dump() const {
    std::lock_guard guard(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
}

XpcScope::XpcScope() : dir_("tessiva-xpc"), log_(std::make_shared<LogWaiter>()) {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("TESSIVA_HOME", (dir_.path() / "home").c_str(), 1);
    // Saved before the replacement below, so that the destructor can put both the handlers and the
    // level back.
    previous_ = Logger::shared().handlers();
    previousLevel_ = Logger::shared().logLevel();
    Logger::shared().setHandlers({log_});
    Logger::shared().setLogLevel(LogLevel::verbose);
}

XpcScope::~XpcScope() {
    Logger::shared().setHandlers(previous_ ? *previous_ : LogHandlers{});
    Logger::shared().setLogLevel(previousLevel_);
}

void copySignedProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The signature sits beside the program under its full name plus ".sig", so "peer" goes with
    // "peer.sig". A missing signature makes copy_file throw.
    fs::copy_file(from.string() + ".sig", to.string() + ".sig", fs::copy_options::overwrite_existing);
}

fs::path XpcScope::runtimeFolder() const { return dir_.path() / "tessiva"; }

// The callbacks run before the lock is taken, so they may call back into this delegate. Recording
// comes last: once waitForConnections() returns, the counted connections have been configured.
void RecordingDelegate::configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& listener) {
    if (forward) forward->configureConnection(connection, listener);
    if (configure) configure(connection);
    std::lock_guard guard(mutex_);
    connections_.push_back(connection);
    changed_.notify_all();
}

// A forward delegate decides alone; even when it returns nothing, `requirement` is not consulted.
std::optional<std::string> RecordingDelegate::codeSigningRequirementForListener(XPCListener& listener) {
    if (forward) return forward->codeSigningRequirementForListener(listener);
    return requirement;
}

// Counts every connection ever recorded, including expired ones, so connections() may return fewer
// than `count`.
void RecordingDelegate::waitForConnections(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return connections_.size() >= count; });
}

std::vector<std::shared_ptr<XPCConnection>> RecordingDelegate::connections() {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<XPCConnection>> live;
    for (const auto& weak : connections_)
        if (auto connection = weak.lock()) live.push_back(connection);
    return live;
}

void RecordingDelegate::invalidateAll() {
    // Iterates over a snapshot with mutex_ released, so whatever invalidation triggers can use
    // this delegate without deadlocking.
    for (const auto& connection : connections()) connection->invalidate();
}

struct SilentGate::Held {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<XPCReply> replies;
};

SilentGate::SilentGate() : held_(std::make_shared<Held>()), delegate_(std::make_shared<RecordingDelegate>()) {
    // Captures the shared state rather than `this`, so a handler that outlives the gate still has
    // a valid mutex and list.
    delegate_->configure = [held = held_](const std::shared_ptr<XPCConnection>& connection) {
        auto table = std::make_shared<XPCSelectorTable>();
        table->onCall(kEndpointForProtocolSelector, [held](const std::string&, XPCReply reply) {
            std::lock_guard guard(held->mutex);
            held->replies.push_back(std::move(reply));
            held->changed.notify_all();
        });
        connection->setExportedObject(table);
        connection->setExportedInterface(gateInterface());
    };
}

SilentGate::~SilentGate() {
    // Declared before the guard and therefore destroyed after it: the stored replies are released
    // with the mutex already unlocked.
    std::vector<XPCReply> replies;
    std::lock_guard guard(held_->mutex);
    replies.swap(held_->replies);
}

void SilentGate::waitForLookup() {
    std::unique_lock lock(held_->mutex);
    held_->changed.wait(lock, [&] { return !held_->replies.empty(); });
}

Program::Program(std::vector<std::string> argv, std::vector<std::string> environment) {
    // The given entries go first, then each inherited one whose name isn't among them. With "A=1"
    // given and "A=0", "B=2" inherited, the child gets "A=1" and "B=2".
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& extra : environment)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) variables.push_back(text);
    }
    std::vector<char*> envp;
    // These pointers refer into `variables`, which must not change until the spawn is done.
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipe ends out of other children; one holding a copy of in[1] would
    // stop this child from seeing end of input after finish(). The dup2 actions below give
    // descriptors 0 and 1 without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // argv[0] must be a path, since posix_spawn doesn't search PATH.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    // The parent then closes its copies of the child's ends. With out[1] still open here,
    // readLine() would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

Program::~Program() {
    if (pid_ > 0) kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

void Program::send(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) [[maybe_unused]] auto written = ::write(input_, text.data(), text.size());
}

std::optional<std::string> Program::readLine() {
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            // One read may bring several lines: after "a\nb\n" this call returns "a" and the next
            // takes "b" from the buffer without reading.
            buffer_.erase(0, end + 1);
            return line;
        }
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

int Program::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so no later call signals a process that has reused the number.
    pid_ = -1;
    // Death by signal is reported as 128 plus its number, as shells do: SIGTERM (15) gives 143,
    // SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Program::finish() {
    // Closing the pipe gives the child end of file on its input; the exchange keeps the destructor
    // from closing it again. The output stays open, so remaining lines can still be read after
    // finish().
    if (input_ >= 0) ::close(std::exchange(input_, -1));
    return pid_ > 0 ? wait() : -1;
}

void Program::kill() {
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

int Program::terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
}

fs::path copyOfTestPeer(const fs::path& to, const std::optional<std::string>& team,
                        const std::optional<fs::path>& key) {
    fs::copy_file(TEST_PEER, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    // Signing needs both values; with just one of them the copy is left unsigned. An empty string
    // from signExecutable means success.
    if (team && key) {
        const auto error = signExecutable(to, *team, *key);
        if (!error.empty()) throw std::runtime_error(error);
    }
    return to;
}

void makeKeyPair(const fs::path& privatePath, const fs::path& publicPath) {
    const std::string generate = "openssl genpkey -algorithm ed25519 -out '" + privatePath.string() + "' 2>/dev/null";
    const std::string derive =
        "openssl pkey -in '" + privatePath.string() + "' -pubout -out '" + publicPath.string() + "' 2>/dev/null";
    // The order counts, as the second command reads the private key that the first one writes; it
    // is skipped if the first fails.
    if (std::system(generate.c_str()) != 0 || std::system(derive.c_str()) != 0)
        throw std::runtime_error("cannot make a key pair");
    ::chmod(publicPath.c_str(), 0644);
}

}  // namespace tessiva::xpc::test
