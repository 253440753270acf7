#pragma once

#include <optional>
#include <string>

namespace tessiva::SystemUtil {

// The path an archive entry unpacks to: backslashes are folder separators (DOS and
// Windows tools write them), "." parts and doubled separators dropped, a folder's
// trailing separator kept off. Nothing when the name is empty, absolute, holds a ".."
// part or a control character: such a name would leave the folder it is unpacked into
// or be unpacked as another one.
std::optional<std::string> entryPath(const std::string& name);

// The form two entry paths are compared in: Unicode NFC, case folded. Two entries of one
// form are one file on a case-insensitive disk or to a reader that normalises names, so
// an archive holding both is refused rather than one silently replacing the other.
std::string foldedEntryPath(const std::string& path);

}  // namespace tessiva::SystemUtil

namespace tessiva::SystemUtil {

// An entry name as a message may show it: on one line and short.
std::string shownEntryName(std::string name);

}  // namespace tessiva::SystemUtil
