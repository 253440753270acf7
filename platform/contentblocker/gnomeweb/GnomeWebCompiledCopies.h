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

// Puts the copy of `url` kept in `keptFolder` back, each file by rename, the store before
// the record, unless GNOME Web has a copy; then every kept copy leaves `keptFolder`. True
// when put back.
bool putBackGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url,
                                 const std::filesystem::path& keptFolder);

}  // namespace tessiva::platform
