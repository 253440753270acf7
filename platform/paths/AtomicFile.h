#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "shared/files/PrivateFiles.h"

namespace tessiva::platform {

// Text through the utility library's atomic write: a temporary file in the same folder,
// flushed and renamed over the target, so a reader in another process sees the old or
// the new file, never a part. The folder must exist.
inline std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                           unsigned mode = 0600) {
    return files::writeFileAtomically(path, files::Bytes(bytes.begin(), bytes.end()), mode);
}

}  // namespace tessiva::platform
