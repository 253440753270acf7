#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::platform {

// The folder that plays the application bundle: bin/ (the programs), lib/ (the
// filter-list manager library), share/tessiva/ (resources).
class Bundle {
public:
    explicit Bundle(std::filesystem::path root) : root_(std::move(root)) {}

    // The bundle of the running program: the folder above the bin/ folder that holds
    // the executable; programs run from elsewhere (tests) get the build's bundle.
    static const Bundle& main();

    const std::filesystem::path& bundlePath() const { return root_; }
    std::filesystem::path executablesPath() const { return root_ / "bin"; }
    std::filesystem::path librariesPath() const { return root_ / "lib"; }
    std::filesystem::path resourcePath() const { return root_ / "share" / "tessiva"; }

    // bin/<name> when it exists and is executable.
    std::optional<std::filesystem::path> auxiliaryExecutable(const std::string& name) const;

private:
    std::filesystem::path root_;
};

}  // namespace tessiva::platform
