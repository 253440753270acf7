#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/DirectoryOperations.h"

namespace tessiva::flm {

// A stack of backup copies of one folder. Each backup is a sibling of the folder, on
// the same file system, so that rolling back is a pair of renames and never leaves
// the folder missing or half-replaced.
class FilesystemDirectorySavepoint {
public:
    explicit FilesystemDirectorySavepoint(std::filesystem::path folder, std::optional<std::string> label = {},
                                          FileOperations ops = FileOperations::real());

    // Pushes a backup copy of the folder.
    bool begin();
    // Drops the newest backup.
    bool commit();
    // Puts the newest backup in the place of the folder.
    bool rollback();

    size_t depth() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::string message(const char* leadIn) const;

    std::vector<std::filesystem::path> savePoints_;
    std::filesystem::path folder_;
    std::optional<std::string> label_;
    FileOperations ops_;
    mutable std::mutex lk_;
};

}  // namespace tessiva::flm
