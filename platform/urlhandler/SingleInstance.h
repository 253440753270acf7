#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessiva::platform {

// One running instance of a program per user. The instance holds an exclusive
// open-file-description lock (fcntl F_OFD_SETLK) on "<name>.lock" in the runtime folder
// and listens on "<name>.sock" there; a second start hands its URLs over that socket
// and ends. Observers see the instance end by waiting for a read lock on the file.
// Peers are checked with SO_PEERCRED on both sides: only the same user's processes are
// heard or spoken to. The instance receives hand-overs side by side, each within a
// time limit, so a client that stalls delays no other.
class SingleInstance {
public:
    using UrlsHandler = std::function<void(std::vector<std::string> urls)>;

    // Largest hand-over accepted; longer ones are refused whole.
    static constexpr size_t kMaxHandOverBytes = 65536;

    // The claim, or nothing when another instance holds it. Throws std::system_error
    // when the folder cannot be used.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder, const std::string& name,
                                                 uid_t expectedPeer = ::geteuid());

    // The file whose lock is the claim.
    static std::filesystem::path lockFile(const std::filesystem::path& folder, const std::string& name);

    // Whether an instance holds the claim now, tested without taking it.
    static bool isClaimed(const std::filesystem::path& folder, const std::string& name);

    // Stops listening, removes the socket and gives up the lock.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts taking hand-overs; `handler` runs on the listener's thread for each batch.
    void serve(UrlsHandler handler);

    // Sends the URLs to the running instance; true once it has acknowledged them.
    // Retries briefly while an instance holds the lock but is not listening yet.
    static bool handOver(const std::filesystem::path& folder, const std::string& name,
                         const std::vector<std::string>& urls, uid_t expectedPeer = ::geteuid());

private:
    SingleInstance(std::filesystem::path socketPath, int lockFd, int listenFd, uid_t expectedPeer);
    void acceptLoop();

    std::filesystem::path socketPath_;
    int lockFd_;
    int listenFd_;
    int wakeFd_[2] = {-1, -1};
    uid_t expectedPeer_;
    UrlsHandler handler_;
    std::thread thread_;
};

}  // namespace tessiva::platform
