#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace tessiva::flm {

// The file-system steps that copying and swapping a database folder takes; tests
// replace single steps to make them fail half-way.
struct FileOperations {
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code&)>
        copyTree;
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code&)> rename;
    std::function<void(const std::filesystem::path& path, std::error_code&)> removeTree;

    static FileOperations real();
};

// A new name next to `folder`, on the same file system: "<folder>.<tag>-<UUID>".
std::filesystem::path uniqueSibling(const std::filesystem::path& folder, const std::string& tag);

// Puts `replacement` in the place of `target` without a moment in which neither
// exists: the old folder is renamed aside, the replacement renamed in, and only then
// is the old folder removed. When the second rename fails the old folder is renamed
// back, so `target` keeps its content. `replacement` must be on the same file system.
std::error_code replaceDirectory(const std::filesystem::path& target, const std::filesystem::path& replacement,
                                 const FileOperations& ops);

// A random UUID in its canonical upper-case form.
std::string newUuidString();

}  // namespace tessiva::flm
