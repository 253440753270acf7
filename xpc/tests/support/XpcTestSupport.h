#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/logger/Logger.h"
#include "testsupport/TempDir.h"
#include "xpc/XPCClient.h"
#include "xpc/XPCListener.h"

namespace tessiva::xpc::test {

// Records every log line and lets a test wait for one to appear. Waits have no time
// limit of their own: the test's time-out bounds them.
class LogWaiter final : public LogHandlerProtocol {
public:
    void log(LogLevel level, LogDate date, std::string_view text) override;

    // Blocks until at least `times` records contain `fragment`.
    void waitFor(const std::string& fragment, size_t times = 1);
    size_t count(const std::string& fragment) const;
    std::string dump() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A private runtime folder and data root for this test process (children inherit
// them), and a log waiter on the shared logger, for the scope of a test.
class XpcScope {
public:
    XpcScope();
    ~XpcScope();
    LogWaiter& log() { return *log_; }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path runtimeFolder() const;

private:
    testing::TempDir dir_;
    std::shared_ptr<LogWaiter> log_;
    std::shared_ptr<const LogHandlers> previous_;
    LogLevel previousLevel_;
};

// A child program driven over its standard input and output, one line at a time.
class Program {
public:
    // `environment` entries ("NAME=value") replace the inherited ones of that name.
    explicit Program(std::vector<std::string> argv, std::vector<std::string> environment = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line);
    // The next line it prints; nothing once its output has ended.
    std::optional<std::string> readLine();
    // Closes its input and waits for its exit status.
    int finish();
    // SIGKILL, then reaps it.
    void kill();
    // SIGTERM, then its exit status.
    int terminate();

private:
    int wait();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// Polls `condition` until it holds; for states no event announces. No limit of its
// own: the test's time-out bounds it.
template <class Condition>
void waitUntil(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A listener delegate that records what it admits and lets the test configure it.
class RecordingDelegate final : public XPCListenerDelegateProtocol {
public:
    std::function<void(const std::shared_ptr<XPCConnection>&)> configure;
    std::optional<std::string> requirement;
    std::shared_ptr<XPCListenerDelegateProtocol> forward;  // e.g. a gate

    void configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& listener) override;
    std::optional<std::string> codeSigningRequirementForListener(XPCListener& listener) override;

    // Blocks until `count` connections were admitted to configuration.
    void waitForConnections(size_t count);
    std::vector<std::shared_ptr<XPCConnection>> connections();
    // Ends every admitted connection from this side, as a vanished peer would.
    void invalidateAll();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::weak_ptr<XPCConnection>> connections_;
};

// A gate that takes every lookup and never answers, as a hung gate would.
class SilentGate {
public:
    SilentGate();
    ~SilentGate();
    std::shared_ptr<RecordingDelegate> delegate() const { return delegate_; }
    // Blocks until a lookup has arrived.
    void waitForLookup();

private:
    struct Held;
    std::shared_ptr<Held> held_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

// A client delegate that runs a configuration function and counts its calls.
class ClientConfig final : public XPCClientDelegate {
public:
    explicit ClientConfig(std::function<void(XPCConnection&)> configure) : configure_(std::move(configure)) {}
    void configureConnection(XPCConnection& connection, XPCClient&) override {
        ++calls;
        configure_(connection);
    }
    std::atomic<int> calls{0};

private:
    std::function<void(XPCConnection&)> configure_;
};

// Copies a signed program with its signature, e.g. into a bundle folder of the test's own.
void copySignedProgram(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the signed test program; `team` and `key` sign the copy (unsigned without).
std::filesystem::path copyOfTestPeer(const std::filesystem::path& to, const std::optional<std::string>& team = {},
                                     const std::optional<std::filesystem::path>& key = {});
// A fresh Ed25519 key pair: the private PEM at `privatePath`, the public at `publicPath`.
void makeKeyPair(const std::filesystem::path& privatePath, const std::filesystem::path& publicPath);

}  // namespace tessiva::xpc::test
