// Serves one request: notification_peer <folder> <prefix> <request> <response id>.
// Writes "ready" once it listens and exits after answering (or after 30 s unanswered).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "shared/notifications/IPCDarwinMessage.h"

namespace {
struct PeerConfig : tessiva::IPCDarwinMessageConfig {
    std::string prefix;
    std::filesystem::path folder;
    std::string notificationPrefix() const override { return prefix; }
    std::filesystem::path notificationFolder() const override { return folder; }
};
}  // namespace

// Exits with 0 after answering, 1 when no request came in time and 2 for a wrong number of
// arguments.
int main(int argc, char** argv) {
    if (argc != 5) return 2;
    auto config = std::make_shared<PeerConfig>();
    config->folder = argv[1];
    config->prefix = argv[2];
    const std::string request = argv[3];
    const std::string id = argv[4];
    tessiva::IPCDarwinMessage::config(config);

    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    tessiva::IPCDarwinMessage::setRequestsListener(request, [&] {
        // Sent before done is set, because main may return and end the process as soon as it sees
        // the flag.
        tessiva::IPCDarwinMessage::sendResponse(request, id);
        std::lock_guard guard(mutex);
        done = true;
        answered.notify_all();
    });
    // Registration is asynchronous. Without this wait "ready" could be printed before the socket
    // is bound, and the request would be lost.
    tessiva::IPCDarwinMessage::drainListenerQueue();
    std::printf("ready\n");
    // Output to a pipe is buffered, so the waiting reader would not see the line without a flush.
    std::fflush(stdout);
    std::unique_lock lock(mutex);
    // The predicate also covers an answer given before the wait began.
    return answered.wait_for(lock, std::chrono::seconds(30), [&] { return done; }) ? 0 : 1;
}
