/*
 * Passes one settings watch on to any number of observers, held by weak pointer so that each ends
 * when its handle goes.
 */
#include "platform/contentblocker/gnomeweb/GnomeWebStateObservers.h"

namespace tessiva::platform {

GnomeWebStateObservers::GnomeWebStateObservers(std::shared_ptr<GnomeWebSettings> settings)
    : settings_(std::move(settings)) {
    if (settings_->isInstalled()) settings_->watch([this] { tell(); });
}

GnomeWebStateObservers::~GnomeWebStateObservers() {
    if (settings_->isInstalled()) settings_->watch({});
}

std::shared_ptr<void> GnomeWebStateObservers::observe(std::function<void()> changed) {
    auto observer = std::make_shared<std::function<void()>>(std::move(changed));
    std::lock_guard guard(mutex_);
    // Observers whose handle has gone are cleared out only here; tell() just skips them.
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    observers_.push_back(observer);
    return observer;
}

void GnomeWebStateObservers::tell() const {
    // Strong pointers are taken under the lock and called after it: mutex_ is not recursive, so an
    // observer calling observe() would otherwise deadlock.
    std::vector<std::shared_ptr<std::function<void()>>> calls;
    {
        std::lock_guard guard(mutex_);
        for (const auto& weak : observers_)
            if (auto alive = weak.lock()) calls.push_back(std::move(alive));
    }
    for (const auto& call : calls) (*call)();
}

}  // namespace tessiva::platform
