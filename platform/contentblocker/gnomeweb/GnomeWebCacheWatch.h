#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shared/monitors/InotifySource.h"

namespace tessiva::platform {

// Tells, on its own thread, of every change in GNOME Web's adblock cache folder and its
// folder of compiled stores (a compile ended, a record written, a copy deleted). While
// GNOME Web has not made them yet, the nearest folder above that exists is watched
// instead: the product never makes GNOME Web's folders.
class GnomeWebCacheWatch {
public:
    GnomeWebCacheWatch(std::filesystem::path adblockFolder, std::function<void()> changed);
    GnomeWebCacheWatch(const GnomeWebCacheWatch&) = delete;
    GnomeWebCacheWatch& operator=(const GnomeWebCacheWatch&) = delete;

private:
    struct Watched {
        int descriptor = -1;
        std::filesystem::path folder;
    };
    void rearm();
    void rearm(Watched& watched, const std::filesystem::path& target);

    const std::filesystem::path folder_;
    const std::function<void()> changed_;
    std::mutex mutex_;
    Watched cache_;
    Watched stores_;
    std::unique_ptr<InotifySource> source_;  // last: its thread ends first
};

}  // namespace tessiva::platform
