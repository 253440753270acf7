#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>

namespace tessiva::platform {

// The keys of an entry's "[Desktop Entry]" group, values as written; nothing when the
// group is missing.
std::optional<std::map<std::string, std::string>> readDesktopEntryGroup(std::istream& in);

// One Exec argument as the Desktop Entry rules want it: quoted, with '"', '`', '$' and
// '\' escaped inside the quotes, '%' doubled, and the value's own escapes applied on top.
std::string quoteExecArgument(const std::string& argument);
// The program of an Exec value (its first argument, quotes and escapes undone); empty
// for an empty value or an unterminated quote.
std::string execProgram(const std::string& execValue);

}  // namespace tessiva::platform
