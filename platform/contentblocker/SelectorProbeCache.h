#pragma once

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
class SelectorProbeCache {
public:
    static constexpr std::size_t kMostVerdicts = 2000;

    explicit SelectorProbeCache(std::filesystem::path file, std::size_t mostVerdicts = kMostVerdicts)
        : file_(std::move(file)), mostVerdicts_(mostVerdicts) {}

    // Selector → kept, as recorded for `webKitVersion`; empty for another version or a
    // missing or damaged file.
    std::map<std::string, bool> lookup(const std::string& webKitVersion) const;
    // Adds verdicts after the recorded ones (all others for another version); false when
    // the file cannot be written (then they are probed again next time).
    bool add(const std::string& webKitVersion, const std::vector<std::pair<std::string, bool>>& verdicts) const;

private:
    // The recorded verdicts in the order they were added.
    std::vector<std::pair<std::string, bool>> recorded(const std::string& webKitVersion) const;

    std::filesystem::path file_;
    std::size_t mostVerdicts_;
};

}  // namespace tessiva::platform
