#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::platform {

// Where the desktop keeps its default applications and its desktop entries, most
// important first: $XDG_CONFIG_HOME then $XDG_CONFIG_DIRS; $XDG_DATA_HOME then
// $XDG_DATA_DIRS.
struct DesktopFolders {
    std::vector<std::filesystem::path> config;
    std::vector<std::filesystem::path> data;

    static DesktopFolders current();
};

// The words of a desktop entry's Exec value (quoting and escapes undone, field codes
// left in place); nothing when the value is malformed.
std::optional<std::vector<std::string>> splitExecLine(std::string_view exec);

// The command that opens `url` with the desktop's default application for `mimeType`
// (a "[Default Applications]" entry of the first mimeapps.list that names one, whose
// desktop entry is found in the data folders): the program and its arguments, with the
// URL as one argument in place of %u/%U/%f/%F, or appended when the entry has none.
// Nothing when no application is registered or its entry cannot be used.
std::optional<std::vector<std::string>> urlHandlerCommand(std::string_view mimeType, const std::string& url,
                                                          const DesktopFolders& folders);

}  // namespace tessiva::platform
