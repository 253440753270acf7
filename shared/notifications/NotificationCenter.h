#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessiva {

// Cross-process notifications of one user: a notification is a bare name. Each
// observing center binds one Unix datagram socket in a private (0700) folder; posting
// sends the name to every socket there. Names travel as datagram payloads and never
// become paths, so no name can reach outside the folder.
class NotificationCenter {
public:
    using Callback = std::function<void(const std::string& name)>;

    // `folder` is created 0700 when missing; an existing one must be ours and private.
    // Throws std::system_error when it is not.
    explicit NotificationCenter(std::filesystem::path folder);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Calls `callback` on the center's receiving thread for every `name` posted by any
    // process (this one included) until removed. Returns the observation's token.
    uint64_t addObserver(const std::string& name, Callback callback);
    void removeObserver(uint64_t token);
    size_t observerCount(const std::string& name) const;

    // Delivers `name` to every observing center of the folder; sockets left by ended
    // processes are removed on the way.
    void post(const std::string& name) const;

    static constexpr size_t kMaxNameLength = 4096;

private:
    void startReceiving();
    void receive();

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::map<uint64_t, std::pair<std::string, std::shared_ptr<Callback>>> observers_;
    uint64_t nextToken_ = 1;
    int socket_ = -1;
    int stop_ = -1;
    std::filesystem::path socketPath_;
    std::thread receiver_;
};

}  // namespace tessiva
