#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::converter::corpus {

// A real filter list installed by the system's blocker-extension package.
struct FilterListFile {
    std::string name;
    std::filesystem::path path;
};

// The extension's asset folder under /usr/share/mozilla/extensions, if installed.
std::optional<std::filesystem::path> packagedAssetsFolder();

// EasyList, EasyPrivacy, the extension's own lists and URLhaus, as far as present.
std::vector<FilterListFile> packagedFilterLists();

std::vector<std::string> readLines(const std::filesystem::path& path);

}  // namespace tessiva::converter::corpus
