#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessiva::extension {

// When each page was last updated, ordered by time, so that the pages not updated for
// longer than an age are found without visiting the others.
class PageAges {
public:
    // Pages older than this (strictly) are dropped: one day.
    static constexpr double kMaxAgeSeconds = 86400;

    // Records an update of the page at `time` (seconds since 1970).
    void touch(int64_t pageKey, double time);
    void remove(int64_t pageKey);
    // Removes and returns every page last updated more than `maxAge` seconds before `now`.
    std::vector<int64_t> takeStale(double now, double maxAge = kMaxAgeSeconds);
    size_t size() const { return byPage_.size(); }
    // The page updated longest ago, if any.
    std::optional<int64_t> oldest() const {
        if (byTime_.empty()) return std::nullopt;
        return byTime_.begin()->second;
    }

private:
    std::multimap<double, int64_t> byTime_;
    std::unordered_map<int64_t, std::multimap<double, int64_t>::iterator> byPage_;
};

}  // namespace tessiva::extension
