#pragma once

#include <string_view>

namespace tessiva {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

}  // namespace tessiva
