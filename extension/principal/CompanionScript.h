#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tessiva::extension {

// The companion script "brakvel-extra.js" of the extension's resources, read on the
// first use and kept, script or none, for the life of the process.
class CompanionScript {
public:
    explicit CompanionScript(std::filesystem::path path) : path_(std::move(path)) {}
    // The resource in the bundle's extension resources.
    static std::filesystem::path bundledPath();

    const std::optional<std::string>& text();

private:
    std::filesystem::path path_;
    std::once_flag loaded_;
    std::optional<std::string> text_;
};

}  // namespace tessiva::extension
