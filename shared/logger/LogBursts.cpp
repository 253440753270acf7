/*
 * Collapses repeated records: log() writes a text that opens a burst and counts its repeats, and
 * ending the burst may write that count. Open bursts live in one map guarded by mutex_. Methods
 * take ended bursts out under the lock and write them after releasing it.
 */
#include "shared/logger/LogBursts.h"

#include <utility>
#include <vector>

namespace tessiva {

LogBursts::LogBursts(Writer write, std::optional<Clock::duration> quiet, Repeats repeats)
    : write_(std::move(write)), quiet_(quiet), repeats_(repeats) {}

// Calls write_, so whatever the writer refers to must outlive this object.
LogBursts::~LogBursts() { endAll(); }

bool LogBursts::log(const std::string& text, Clock::time_point now) {
    std::optional<Burst> ended;
    bool opened = false;
    {
        std::lock_guard guard(mutex_);
        auto found = bursts_.find(text);
        // With a quiet time of 10 s and the last record at 100 s, a record at 110 s ends the burst
        // and opens another; one at 109 s is counted and moves the end to 119 s.
        if (found != bursts_.end() && quiet_ && found->second.last + *quiet_ <= now) {
            ended = found->second;
            bursts_.erase(found);
            found = bursts_.end();
        }
        if (found == bursts_.end()) {
            bursts_.emplace(text, Burst{0, now});
            opened = true;
        } else {
            ++found->second.unwritten;
            found->second.last = now;
        }
    }
    // Written outside the lock: a writer may log through code that uses this again.
    if (ended) writeEnd(text, *ended);
    if (opened) write_(text);
    return opened;
}

void LogBursts::end(const std::string& text) {
    std::optional<Burst> ended;
    {
        std::lock_guard guard(mutex_);
        const auto found = bursts_.find(text);
        if (found == bursts_.end()) return;
        ended = found->second;
        bursts_.erase(found);
    }
    writeEnd(text, *ended);
}

void LogBursts::endAll() {
    std::map<std::string, Burst> ended;
    {
        std::lock_guard guard(mutex_);
        ended.swap(bursts_);
    }
    for (const auto& [text, burst] : ended) writeEnd(text, burst);
}

std::optional<LogBursts::Clock::duration> LogBursts::endQuietBursts(Clock::time_point now) {
    if (!quiet_) return std::nullopt;
    std::vector<std::pair<std::string, Burst>> ended;
    std::optional<Clock::duration> next;
    {
        std::lock_guard guard(mutex_);
        for (auto it = bursts_.begin(); it != bursts_.end();) {
            const auto end = it->second.last + *quiet_;
            if (end <= now) {
                ended.emplace_back(it->first, it->second);
                it = bursts_.erase(it);
                continue;
            }
            // Keeps the smallest remaining time: bursts with 7 s and 3 s left give 3 s.
            if (!next || end - now < *next) next = end - now;
            ++it;
        }
    }
    for (const auto& [text, burst] : ended) writeEnd(text, burst);
    return next;
}

void LogBursts::writeEnd(const std::string& text, const Burst& burst) const {
    // A text logged four times reports 3 more times; one logged once adds no line.
    if (repeats_ == Repeats::counted && burst.unwritten > 0) write_(text + " (" + std::to_string(burst.unwritten) + " more times in that burst)");
}

}  // namespace tessiva
