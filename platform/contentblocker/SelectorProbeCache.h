#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tessiva::platform {

// What WebKit made of element-hiding selectors, kept in a file per WebKit version:
// probing one costs a compile, and the answer holds until WebKit changes.
class SelectorProbeCache {
public:
    explicit SelectorProbeCache(std::filesystem::path file) : file_(std::move(file)) {}

    // Selector → kept, as recorded for `webKitVersion`; empty for another version or a
    // missing or damaged file.
    std::map<std::string, bool> lookup(const std::string& webKitVersion) const;
    // False when the file cannot be written (then they are probed again next time).
    bool store(const std::string& webKitVersion, const std::map<std::string, bool>& verdicts) const;

private:
    std::filesystem::path file_;
};

}  // namespace tessiva::platform
