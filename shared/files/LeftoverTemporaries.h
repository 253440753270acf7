#pragma once

#include <filesystem>
#include <vector>

namespace tessiva::files {

// Removes the temporary files that a writer of `path` (writeFileAtomically,
// AtomicFileWriter) killed before its commit left in the folder, and returns them.
// Only for a file that no other process is writing meanwhile.
std::vector<std::filesystem::path> removeLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace tessiva::files
