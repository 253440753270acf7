#pragma once

#include <string>
#include <string_view>

namespace tessiva {

// SHA-1 of the text's UTF-8 bytes as 40 lower-case hexadecimal digits.
std::string sha1(std::string_view text);

}  // namespace tessiva
