#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "platform/runtime/Runtime.h"

namespace tessiva::platform {

// How to start a provider program.
struct ProviderLaunch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// A started provider program. Its standard input and output are one end of a Unix
// stream socket pair, so a write to a program that is gone fails with EPIPE instead of
// raising SIGPIPE here. A pid descriptor tells when it has ended; the child is reaped
// by its own pid through reap(), never by a wait for any child.
class ProviderProcess {
public:
    // Starts the program with an empty signal mask (the main program blocks its stop
    // signals), bound to die with this process. Throws std::system_error with the reason
    // when it cannot be started.
    ProviderProcess(const ProviderLaunch& launch, const runtime::Strand& strand);
    ~ProviderProcess();
    ProviderProcess(const ProviderProcess&) = delete;
    ProviderProcess& operator=(const ProviderProcess&) = delete;

    pid_t pid() const { return pid_; }
    asio::local::stream_protocol::socket& channel() { return channel_; }
    // Readable once the program has ended.
    asio::posix::stream_descriptor& endWatch() { return endWatch_; }

    // Sends SIGKILL through the pid descriptor (never to a reused pid).
    void kill();
    // Reaps the ended program; its wait status.
    int reap();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    asio::local::stream_protocol::socket channel_;
    asio::posix::stream_descriptor endWatch_;
};

// "exited with code 1", "was killed by signal 9 (Killed)".
std::string describeWaitStatus(int status);

}  // namespace tessiva::platform
