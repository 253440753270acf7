#pragma once

#include <string>

namespace tessiva {

// A new random (version 4) UUID in upper case, "8-4-4-4-12" hexadecimal digits.
std::string newUuidString();

}  // namespace tessiva
