#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::crashreporter {

// What the parent passes on the command line, each as a flag and the next argument.
struct LaunchValues {
    bool componentCrashed = false;
    std::optional<std::string> crashedAppName;
    std::optional<std::string> mainAppPath;
    std::optional<std::string> watchedBid;
    std::optional<std::string> email;
    std::optional<std::string> windowTitle;
};

// Reads the flags "-mainAppPath", "-crashedAppName", "-componentCrashed",
// "-windowTitle", "-email" and "-watchedBid" from the arguments after the program's
// path. A known flag always takes the next argument as its value, whatever it is; a
// flag without a following argument is absent; the last of repeated flags wins. Any
// other argument that starts with '-' takes the next one as its value and is ignored;
// anything else is ignored. Values that are not UTF-8 are repaired with U+FFFD.
LaunchValues readLaunchValues(const std::vector<std::string>& arguments);

// The boolean reading of a value: true when its first non-blank character is one of
// "YyTt", or it is a number other than zero ("true", "YES", "1", "+2"); else false.
bool readBoolean(std::string_view value);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

}  // namespace tessiva::crashreporter
