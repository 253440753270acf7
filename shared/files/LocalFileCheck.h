#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tessiva::files {

// Why the file at `path` cannot be read as a document of at most `limit` bytes: it is
// missing or unreadable, not a regular file (a named pipe, a device, a folder), or
// larger. Nothing when it can. The file is opened without blocking and never read, so a
// named pipe answers at once.
std::optional<std::string> regularFileRefusal(const std::filesystem::path& path, std::size_t limit);

}  // namespace tessiva::files
