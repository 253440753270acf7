#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
        std::string error;                // WebKit's message when the compile was refused
        std::vector<std::string> files;  // what the compile put into the store
    };

    // The version of the WebKit library this process compiles with, "major.minor.micro".
    static std::string webKitVersion();

    // WebKit writes the compiled filter into a staging folder beside the store; only a
    // whole filter is renamed into the store, so a compile that is stopped or runs out
    // of space never leaves an entry a web view cannot load, and the previous filter
    // stays until the new one replaces it.
    Result compile(const std::string& identifier, const std::string& json) const;
    // Whether WebKit keeps an element-hiding entry with this selector list: it drops one
    // it cannot parse without a word, so the entry is compiled alone, under
    // kProbeIdentifier, where a dropped one leaves nothing to compile.
    bool keepsHidingSelector(const std::string& selector) const;
    static constexpr const char* kProbeIdentifier = "selector-probe";

    // Whether a compiled filter is stored under the identifier.
    bool contains(const std::string& identifier) const;
    // Removes the compiled filter; false when there was none or it could not be removed.
    bool remove(const std::string& identifier) const;

    const std::filesystem::path& storeDirectory() const { return store_; }

private:
    std::filesystem::path stagingFolder(const std::string& identifier) const;
    static Result compileInto(const std::string& storePath, const std::string& identifier, const std::string& json);

    std::filesystem::path store_;
};

}  // namespace tessiva::platform
