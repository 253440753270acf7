#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

namespace tessiva::platform::testing {

// Blocks until `seen`, looked at again whenever the publisher tells of a change of GNOME
// Web's state.
inline void waitUntilTold(GnomeWebPublisher& publisher, const std::function<bool()>& seen) {
    std::mutex mutex;
    std::condition_variable changed;
    const auto observation = publisher.observeState([&] {
        std::lock_guard guard(mutex);
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, seen);
}

}  // namespace tessiva::platform::testing
