#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

namespace tessiva::app {

// GNOME Web's copy of the product's six content blockers, in their order, published
// into `folder` and again each time the host compiles new rules or a blocker is
// switched. `settings`: GNOME Web's settings through GSettings when null; `compiles`:
// what GNOME Web's cache folder shows when null. Call before the host is shared, on the
// thread whose main loop tells of changes of GNOME Web's setting.
std::shared_ptr<platform::GnomeWebPublisher> publishBlockersToGnomeWeb(
    const std::shared_ptr<platform::ContentBlockerHost>& host, const std::filesystem::path& folder,
    std::shared_ptr<platform::GnomeWebSettings> settings = nullptr,
    std::shared_ptr<platform::GnomeWebCompiles> compiles = nullptr);

// What an update or a batch of reloads holds while it runs, so GNOME Web gets one file
// at its end (see GnomeWebPublisher::hold); an empty function without a publisher.
std::function<std::shared_ptr<void>()> gnomeWebPublishingHold(std::shared_ptr<platform::GnomeWebPublisher> publisher);

}  // namespace tessiva::app
