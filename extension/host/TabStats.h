#pragma once

#include <cstdint>
#include <string>

namespace tessiva::extension {

// Blocking counters of one tab. Compared field by field, the time stamp included (a
// NaN time never equals itself).
struct TabStats {
    int64_t adsBlocked = 0;
    int64_t trackersBlocked = 0;
    // The page URL as text.
    std::string url;
    // Seconds since 1970.
    double lastTimeUpdated = 0;

    bool operator==(const TabStats&) const = default;
};

}  // namespace tessiva::extension
