#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::platform {

// The WebKit version the compile workers run, kept in a file together with the identity
// (device, inode, size, modification time) of the worker program and of the WebKit
// library. Asking a worker means starting a process that loads WebKit, about a second;
// the answer holds for as long as neither file changed.
class WebKitVersionCache {
public:
    WebKitVersionCache(std::filesystem::path file, std::filesystem::path program,
                       std::filesystem::path library = defaultLibrary());

    // The version recorded for the program and library as they are now, or nothing.
    std::optional<std::string> lookup() const;
    // Records the version a worker told; false when it cannot be kept (then asked again).
    bool store(const std::string& version) const;

    static std::filesystem::path defaultLibrary();

private:
    std::optional<std::string> identity() const;

    std::filesystem::path file_;
    std::filesystem::path program_;
    std::filesystem::path library_;
};

}  // namespace tessiva::platform
