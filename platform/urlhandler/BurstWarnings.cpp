/*
 * Logs the first warning of a text at once and only counts its repeats; when the burst ends,
 * through endQuietBursts or the destructor, the count is logged if it is above zero.
 */
#include "platform/urlhandler/BurstWarnings.h"

#include "shared/logger/Logger.h"

namespace tessiva::platform {

BurstWarnings::~BurstWarnings() {
    for (const auto& [text, burst] : bursts_) logEnd(text, burst);
}

void BurstWarnings::warn(const std::string& text, Clock::time_point now) {
    const auto [found, opened] = bursts_.try_emplace(text, Burst{0, now});
    if (opened) {
        LogWarn(text);
        return;
    }
    ++found->second.unlogged;
    found->second.last = now;
}

// A burst ends once its last warning is at least quiet_ old. Returns the time until the earliest
// remaining burst can end, or nothing when none is left.
std::optional<BurstWarnings::Clock::duration> BurstWarnings::endQuietBursts(Clock::time_point now) {
    std::optional<Clock::duration> next;
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        const auto end = it->second.last + quiet_;
        if (end <= now) {
            logEnd(it->first, it->second);
            it = bursts_.erase(it);
            continue;
        }
        if (!next || end - now < *next) next = end - now;
        ++it;
    }
    return next;
}

void BurstWarnings::logEnd(const std::string& text, const Burst& burst) {
    if (burst.unlogged > 0) LogWarn(text + " (" + std::to_string(burst.unlogged) + " more times in that burst)");
}

}  // namespace tessiva::platform
