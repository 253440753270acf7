#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::app {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    std::optional<UserInfo> userInfo;  // absent, not empty, when nothing was attached
};

// The process's in-process notification centre: observers run synchronously on the
// posting thread, in the order they were added, before post() returns.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = uint64_t;

    static NotificationCenter& defaultCenter();

    Token addObserver(std::string name, Handler handler);
    void removeObserver(Token token);
    void post(Notification notification);

private:
    struct Observer {
        Token token;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    Token next_ = 1;
    std::vector<Observer> observers_;
};

// Removes its observer when it goes away.
class ObserverRegistration {
public:
    ObserverRegistration() = default;
    ObserverRegistration(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    ObserverRegistration(ObserverRegistration&& other) noexcept { *this = std::move(other); }
    ObserverRegistration& operator=(ObserverRegistration&& other) noexcept;
    ~ObserverRegistration();

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace tessiva::app
