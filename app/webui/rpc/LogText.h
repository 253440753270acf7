#pragma once

#include <string>
#include <string_view>

namespace tessiva::webui {

// Page text on its way into the shared log: CR, LF, tab, backslash and every other
// control character (C0, DEL, C1, the line and paragraph separators) are written as
// escapes, so a page cannot start a line of its own. Invalid UTF-8 bytes are escaped too.
std::string escapedForLog(std::string_view text);

// The first `count` characters (grapheme clusters) of the text.
std::string prefixCharacters(std::string_view text, size_t count);

}  // namespace tessiva::webui
