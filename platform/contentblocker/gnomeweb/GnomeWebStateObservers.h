#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"

namespace tessiva::platform {

// Who wants to hear that GNOME Web's state changed: told by the publisher, and by the
// settings' watch when anyone else (a person, by hand) changed GNOME Web's list.
class GnomeWebStateObservers {
public:
    // Watches `settings` while this lives (when GNOME Web is installed).
    explicit GnomeWebStateObservers(std::shared_ptr<GnomeWebSettings> settings);
    ~GnomeWebStateObservers();
    GnomeWebStateObservers(const GnomeWebStateObservers&) = delete;
    GnomeWebStateObservers& operator=(const GnomeWebStateObservers&) = delete;

    // `changed` is called, on whatever thread, until what this returns goes.
    std::shared_ptr<void> observe(std::function<void()> changed);
    void tell() const;

private:
    std::shared_ptr<GnomeWebSettings> settings_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace tessiva::platform
