#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::platform {

// Compiles content-blocker JSON with WebKit's own content-extension compiler into a
// store folder, under an identifier; a WebKitGTK web view can then load the compiled
// filter by that identifier. Runs headless. All WebKit calls of the process go
// through one thread of its own, so callers may use it from any thread.
class ContentFilterCompiler {
public:
    explicit ContentFilterCompiler(std::filesystem::path storeDirectory);

    struct Result {
        bool ok = false;
        std::string error;  // WebKit's message when the compile was refused
    };

    Result compile(const std::string& identifier, const std::string& json) const;
    // Whether a compiled filter is stored under the identifier.
    bool contains(const std::string& identifier) const;
    // Removes the compiled filter; false when there was none or it could not be removed.
    bool remove(const std::string& identifier) const;

    const std::filesystem::path& storeDirectory() const { return store_; }

private:
    std::filesystem::path store_;
};

}  // namespace tessiva::platform
