#pragma once

#include <string>

namespace tessiva::flm::library {

// Throws the FlmError that fits an errno of a file operation on `path`.
[[noreturn]] void throwFileError(int err, const std::string& path, const std::string& what);

// Writes the file whole or not at all: temporary file, fsync, rename.
void writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace tessiva::flm::library
