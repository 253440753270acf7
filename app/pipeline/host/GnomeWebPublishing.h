#pragma once

#include <filesystem>
#include <memory>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

namespace tessiva::app {

// GNOME Web's copy of the product's six content blockers, in their order, published
// into `folder` and again each time the host compiles new rules or a blocker is
// switched. `settings`: GNOME Web's settings through GSettings when null. Call before
// the host is shared.
std::shared_ptr<platform::GnomeWebPublisher> publishBlockersToGnomeWeb(
    const std::shared_ptr<platform::ContentBlockerHost>& host, const std::filesystem::path& folder,
    std::shared_ptr<platform::GnomeWebSettings> settings = nullptr);

}  // namespace tessiva::app
