#pragma once

#include <string>
#include <string_view>

namespace tessiva {

bool isValidUtf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string repairingUtf8(std::string_view text);

}  // namespace tessiva
