#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessiva {

// Runs command-line tools synchronously, and zips and unzips folders with libzip. Every
// operation blocks until it has ended.
namespace SystemUtil {

using Bytes = std::vector<std::uint8_t>;

// The result code when the tool could not be started or its output not be read.
inline constexpr int kLaunchFailed = -1111;

// Runs `path` with `arguments` (without the program name), in `currentDirPath` when
// given. With `output`, standard output and standard error are captured together.
// Gives the exit status (128 + signal for a tool killed by a signal) and the capture.
std::pair<int, std::optional<Bytes>> cliUtil(const std::string& path, const std::vector<std::string>& arguments,
                                              const std::optional<std::string>& currentDirPath, bool output);
// The same, with the capture decoded as UTF-8 (absent when not valid UTF-8).
std::pair<int, std::optional<std::string>> cliUtilText(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        const std::optional<std::string>& currentDirPath, bool output);

// Zips `folder` into "<folder>.<ext>" beside it: the folder as the one top-level entry,
// or only its contents with `onlyContents`. The archive appears whole or not at all.
// Absent on any failure, also when there was nothing to put in it.
std::optional<std::filesystem::path> compressFolder(const std::filesystem::path& folder, const std::string& ext,
                                                    bool onlyContents);

// Unpacks `archive` into the existing folder `targetFolder`, replacing files already
// there. Every entry of the archive's table is judged first: an archive holding a link
// or special file, an encrypted entry, a name that leaves the folder, two names of one
// file (compared with `\` as `/`, case folded and in Unicode NFC), or local headers that
// disagree with its table is refused whole, before anything is written. It is unpacked
// into a fresh private folder and moved into place only whole. True on success, absent
// on failure.
std::optional<bool> uncompress(const std::filesystem::path& archive, const std::filesystem::path& targetFolder);

// Bounds on what an archive from outside may unpack to.
struct UnpackLimits {
    std::uint64_t maxEntryBytes = 0;
    std::uint64_t maxTotalBytes = 0;
    std::size_t maxEntries = 0;
};
// The same, refusing before anything is written an archive whose listing exceeds
// `limits`; while unpacking, no file may grow beyond the entry limit either, whatever
// the archive claims.
std::optional<bool> uncompress(const std::filesystem::path& archive, const std::filesystem::path& targetFolder,
                               const UnpackLimits& limits);

// The same, with the reason of a failure in words (naming the entry when one is at fault).
struct UnpackOutcome {
    bool unpacked = false;
    std::string failure;
};
UnpackOutcome unpack(const std::filesystem::path& archive, const std::filesystem::path& targetFolder,
                     const std::optional<UnpackLimits>& limits);

// True when the process runs with effective user id 0.
bool rootPrivileges();

}  // namespace SystemUtil

}  // namespace tessiva
