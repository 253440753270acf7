#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessiva {

// Small operations on files in a folder. They log their failures and never throw.
namespace FileUtils {

// Regular, non-hidden files of `dir` whose names end with `suffix`, in listing order
// or, when `sorted`, newest modification first. Empty on any failure.
std::vector<std::filesystem::path> findFile(const std::string& suffix, const std::filesystem::path& dir,
                                            bool sorted);

// Removes the item at a file URL of this machine ("file:///…") or an absolute path;
// other URLs, another host's file URL among them, are left alone. A failure is logged as a warning.
void deleteQuetly(const std::string& url);

// Moves `file` into `dir` under its own name; an existing file of that name is kept
// and the move fails (logged).
void moveFile(const std::filesystem::path& file, const std::filesystem::path& dir);

}  // namespace FileUtils

// Scratch folders and the user's real home.
namespace FileManagerExt {

// A new, empty, private (0700) folder with an upper-case UUID name under the
// temporary folder; the caller removes it. Throws std::filesystem::filesystem_error.
std::filesystem::path createBuildFolder();
// The same under `parent`, which is made (private) when missing.
std::filesystem::path createBuildFolder(const std::filesystem::path& parent);

// Removes every entry of `dir` (hidden ones too) in listing order, stopping at the first
// failure, which is thrown.
void removeContentOfFolder(const std::filesystem::path& dir);

// The home directory of the process's real user in the password database; $HOME when
// the user has no entry there.
std::string realHomeDirectoryPath();

// The application-data folder under the real home: the process's own data folder
// ($XDG_DATA_HOME, else ~/.local/share) moved from the process's home to the real home.
std::filesystem::path userRealApplicationSupportDirectory();

}  // namespace FileManagerExt

}  // namespace tessiva
