#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessiva::platform {

// What WebKit made of element-hiding selectors, kept in a file per WebKit version:
// probing one costs a compile, and the answer holds until WebKit changes. The file holds
// at most `mostVerdicts`: when it is full the oldest verdicts make room (they are probed
// again when a list names them again), never those being added.
//
// A selector no probe could get an answer for (its worker hung or crashed on it, or
// no worker could ask WebKit at all) is kept too, with the time it failed: asking again
// at every start would cost the probe's whole time limit each time.
class SelectorProbeCache {
public:
    static constexpr std::size_t kMostVerdicts = 2000;

    explicit SelectorProbeCache(std::filesystem::path file, std::size_t mostVerdicts = kMostVerdicts)
        : file_(std::move(file)), mostVerdicts_(mostVerdicts) {}

    // Selector → kept, as recorded for `webKitVersion`; empty for another version or a
    // missing or damaged file. Failures are not among them.
    std::map<std::string, bool> lookup(const std::string& webKitVersion) const;
    // Selector → when a probe last failed on it, for `webKitVersion`.
    std::map<std::string, std::chrono::system_clock::time_point> failures(const std::string& webKitVersion) const;
    // Adds verdicts and failures after the recorded ones (all others for another version);
    // a selector added replaces what was recorded of it. False when the file cannot be
    // written (then they are probed again next time).
    bool add(const std::string& webKitVersion, const std::vector<std::pair<std::string, bool>>& verdicts,
             const std::vector<std::string>& failed = {},
             std::chrono::system_clock::time_point failedAt = {}) const;

private:
    struct Entry {
        std::string selector;
        enum class State { kept, dropped, failed } state;
        long long failedAt = 0;  // seconds since the epoch, for a failure
    };
    // The recorded entries in the order they were added.
    std::vector<Entry> recorded(const std::string& webKitVersion) const;

    std::filesystem::path file_;
    std::size_t mostVerdicts_;
};

}  // namespace tessiva::platform
