#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::platform {

// GNOME Web's own settings that decide which content-blocker rule files it filters
// pages with: the list of rule-file URLs and its ad-blocking switch.
class GnomeWebSettings {
public:
    virtual ~GnomeWebSettings() = default;

    // Whether GNOME Web is installed: its program and its settings schema.
    virtual bool isInstalled() const = 0;
    virtual std::vector<std::string> contentFilters() const = 0;
    // The entries GNOME Web ships with (its schema's default): not lists the user gave.
    virtual std::vector<std::string> defaultContentFilters() const { return {}; }
    // Nothing on success, else why the setting could not be written.
    virtual std::optional<std::string> setContentFilters(const std::vector<std::string>& urls) = 0;
    virtual bool adblockEnabled() const = 0;
    virtual std::optional<std::string> setAdblockEnabled(bool enabled) = 0;
    // Calls `changed`, on a thread of the watch's own, after each change of the list of rule
    // files or of the ad-blocking switch, whoever made it (also another process), whether
    // or not the program runs a main loop; one watcher, replaced by the next call (which
    // is never made from `changed`).
    virtual void watch(std::function<void()> changed) = 0;
};

// The settings through GSettings, in whatever back-end GIO is configured with.
std::shared_ptr<GnomeWebSettings> gioGnomeWebSettings();

}  // namespace tessiva::platform
