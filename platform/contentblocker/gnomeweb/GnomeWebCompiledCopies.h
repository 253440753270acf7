#pragma once

#include <filesystem>
#include <string>

namespace tessiva::platform {

// GNOME Web's compiled copy of the list at a URL, in its adblock cache folder: the store
// `compiled/ContentRuleList-<SHA-256 of the URL>` and its record `<SHA-256>.filterinfo`,
// without which it compiles the list again.
std::string gnomeWebFilterDigest(const std::string& url);
std::filesystem::path gnomeWebStoreOf(const std::filesystem::path& adblockFolder, const std::string& url);
std::filesystem::path gnomeWebRecordOf(const std::filesystem::path& adblockFolder, const std::string& url);

// Keeps the compiled copy of `url` in `keptFolder`: the store hard-linked where it can be
// (no second copy on disk while GNOME Web keeps its own), else copied. False when GNOME
// Web has none, or it could not be kept (logged).
bool keepGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url,
                              const std::filesystem::path& keptFolder);

// Puts the copy of `url` kept in `keptFolder` back, each file whole by rename, the store
// before the record, unless GNOME Web has a copy. The kept copy stays (a stop before its
// entry is listed puts it back again): the caller removes it once the entry is listed.
// True when put back.
bool putBackGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url,
                                 const std::filesystem::path& keptFolder);

// Removes GNOME Web's compiled copy of `url` (its record first: without it the store is
// never used again); false when it could not be removed (logged).
bool removeGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url);

// `from` at `to` as a whole, with its time: a hard link where both are on one file system,
// else a copy, renamed into place so that no reader sees a part. A stop in between leaves
// a hidden `.<name>.tessiva-<pid>` beside `to`, which removeUnfinishedPlacements() removes.
std::error_code placeFileWhole(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes what placeFileWhole() left in `folder` when its process was stopped in between.
void removeUnfinishedPlacements(const std::filesystem::path& folder);

}  // namespace tessiva::platform
