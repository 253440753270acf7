#pragma once

#include <string>
#include <string_view>

namespace tessiva::engine::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view s);

// Removes the last code point of a text that holds whole code points.
void dropLastCodePoint(std::string& s);

}  // namespace tessiva::engine::utf8
