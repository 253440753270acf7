/*
 * Keeps a list of named observers and calls the matching ones on the posting thread. The lock
 * guards only the list; post() copies the matching handlers under it and calls them after
 * releasing it. ObserverRegistration ties an observer's removal to an object's lifetime.
 */
#include "app/core/events/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace tessiva::app {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* const center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Handler handler) {
    std::lock_guard guard(mutex_);
    const Token token = next_++;
    // Shared ownership keeps a handler alive while post() runs it, even if its observer is removed
    // meanwhile.
    observers_.push_back({token, std::move(name), std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard guard(mutex_);
    // An unknown token removes nothing.
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(Notification notification) {
    // Handlers run without the lock, so they may add or remove observers.
    std::vector<std::shared_ptr<Handler>> targets;
    {
        std::lock_guard guard(mutex_);
        for (const auto& o : observers_) {
            if (o.name == notification.name) targets.push_back(o.handler);
        }
    }
    // The list was fixed above: an observer added by a handler misses this notification, and one
    // removed by a handler may still get it.
    for (const auto& handler : targets) (*handler)(notification);
}

ObserverRegistration& ObserverRegistration::operator=(ObserverRegistration&& other) noexcept {
    if (this != &other) {
        // The observer held so far is removed first. Clearing the source then leaves one owner, so
        // the token is not removed twice.
        if (center_) center_->removeObserver(token_);
        center_ = std::exchange(other.center_, nullptr);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

// The centre must outlive this object unless the registration was moved away.
ObserverRegistration::~ObserverRegistration() {
    if (center_) center_->removeObserver(token_);
}

}  // namespace tessiva::app
