#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tessiva::platform {

// Warnings that can come in floods (a churn of connections refused one by one): the
// first of each kind in a burst is logged at once, the others only counted, and the
// count is logged when the burst ends, `quiet` after its last warning.
class BurstWarnings {
public:
    using Clock = std::chrono::steady_clock;

    explicit BurstWarnings(Clock::duration quiet) : quiet_(quiet) {}
    // Logs the rest of the bursts still open.
    ~BurstWarnings();
    BurstWarnings(const BurstWarnings&) = delete;
    BurstWarnings& operator=(const BurstWarnings&) = delete;

    void warn(const std::string& text, Clock::time_point now);
    // Ends the bursts that have been quiet long enough; the time until the next open
    // one would end, nothing when none is open.
    std::optional<Clock::duration> endQuietBursts(Clock::time_point now);

private:
    struct Burst {
        size_t unlogged = 0;
        Clock::time_point last;
    };
    static void logEnd(const std::string& text, const Burst& burst);

    Clock::duration quiet_;
    std::map<std::string, Burst> bursts_;
};

}  // namespace tessiva::platform
