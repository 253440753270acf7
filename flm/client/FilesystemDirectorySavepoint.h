#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/DirectoryOperations.h"

namespace tessiva::flm {

// What a start found of the backups a stopped program left beside the folder.
struct LeftoverSavepoints {
    std::optional<std::filesystem::path> restored;  // the backup now in the place of the folder
    std::vector<std::filesystem::path> removed;     // half-made, dropped or newer backups
    std::optional<std::string> failure;             // why a backup could not be put back
};

// A stack of backup copies of one folder. Each backup is a sibling of the folder, on
// the same file system, so that rolling back is a pair of renames and never leaves
// the folder missing or half-replaced. A backup gets its final name
// ("<folder>.savepoint-<UUID>") only once complete, and loses it before it is deleted,
// so a backup under that name is always whole and always one whose transaction never
// ended.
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

    // For a program that was stopped with a transaction open: puts the oldest whole
    // backup left beside the folder back in its place (that transaction never committed)
    // and removes the other leftovers. Backups on this object's own stack are kept.
    LeftoverSavepoints restoreLeftovers();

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
