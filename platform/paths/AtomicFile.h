#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessiva::platform {

// Replaces the file at `path` as a whole: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the target (then
// the folder is flushed). A reader in another process sees the old or the new file,
// never a part. The folder must exist. On failure the old file is untouched and the
// temporary file is gone.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    unsigned mode = 0600);

}  // namespace tessiva::platform
