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
    // Writes every file and folder under `path` to the disk (fsync), so that a power cut
    // after a later rename never leaves the new name over missing or empty files.
    std::function<void(const std::filesystem::path& path, std::error_code&)> syncTree;
    // Writes one folder's entries to the disk: a rename inside it lasts.
    std::function<void(const std::filesystem::path& folder, std::error_code&)> syncFolder;

    static FileOperations real();
};

// A new name next to `folder`, on the same file system: "<folder>.<tag>-<UUID>".
std::filesystem::path uniqueSibling(const std::filesystem::path& folder, const std::string& tag);

// Puts `replacement` in the place of `target` without a moment in which neither
// exists: the old folder is renamed aside, the replacement renamed in, and only then
// is the old folder removed (or, when `keepOldAt` is given, kept under that name). When
// the second rename fails the old folder is renamed back, so `target` keeps its content.
// `replacement` must be on the same file system.
std::error_code replaceDirectory(const std::filesystem::path& target, const std::filesystem::path& replacement,
                                 const FileOperations& ops, const std::filesystem::path& keepOldAt = {});

// A random UUID in its canonical upper-case form.
std::string newUuidString();

}  // namespace tessiva::flm
