#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/DirectoryOperations.h"

namespace tessiva::flm {

// What a start found of the backups a stopped program left beside the folder.
struct LeftoverSavepoints {
    struct SetAside {
        std::filesystem::path backup;  // where it was found
        std::filesystem::path keptAt;  // its new name; empty when it could not be renamed
        std::string reason;            // why it is not whole
    };
    std::optional<std::filesystem::path> restored;  // the backup now in the place of the folder
    std::optional<std::filesystem::path> replaced;  // where the folder it replaced is kept
    std::vector<std::filesystem::path> removed;     // half-made, dropped or newer backups
    std::vector<SetAside> setAside;                 // backups under the final name that are not whole
    std::optional<std::string> failure;             // why a backup could not be put back
};

// Why a backup folder cannot stand for the folder it copied, or nothing when it can.
using BackupWholeness = std::function<std::optional<std::string>(const std::filesystem::path& backup)>;

// A stack of backup copies of one folder. Each backup is a sibling of the folder, on
// the same file system, so that rolling back is a pair of renames and never leaves
// the folder missing or half-replaced. A backup gets its final name
// ("<folder>.savepoint-<UUID>") only once complete and on the disk, and loses it before
// it is deleted, so a backup under that name is one whose transaction never ended. A
// folder under that name is still checked before it replaces anything: a disk or a
// person can leave one that is empty or cut short.
class FilesystemDirectorySavepoint {
public:
    explicit FilesystemDirectorySavepoint(std::filesystem::path folder, std::optional<std::string> label = {},
                                          FileOperations ops = FileOperations::real());

    // Pushes a backup copy of the folder.
    bool begin();
    // Drops the newest backup. False when the backup could neither be renamed away nor
    // have its database files removed: it would be restored at the next start, so it
    // stays on the stack for a rollback. A disarmed backup that could not be removed
    // whole is left for the next start to clear.
    bool commit();
    // Puts the newest backup in the place of the folder.
    bool rollback();

    // For a program that was stopped with a transaction open: puts the oldest whole
    // backup left beside the folder back in its place (that transaction never committed)
    // and removes the other leftovers. The folder it replaces is kept aside, and a backup
    // that `wholeness` refuses is renamed aside, never restored nor deleted. Backups on
    // this object's own stack are kept.
    LeftoverSavepoints restoreLeftovers(const BackupWholeness& wholeness);

    size_t depth() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::string message(const char* leadIn) const;
    // Removes the database files of a backup first, then the rest: a backup without its
    // database is never taken for one to restore. False when a database file stays.
    bool disarmInPlace(const std::filesystem::path& backup, std::error_code& ec);

    std::vector<std::filesystem::path> savePoints_;
    std::filesystem::path folder_;
    std::optional<std::string> label_;
    FileOperations ops_;
    mutable std::mutex lk_;
};

}  // namespace tessiva::flm
