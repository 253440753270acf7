/*
 * Forwards to the shared file helper and hands its error code back unchanged.
 */
#include "platform/paths/AtomicFile.h"

#include "shared/files/PrivateFiles.h"

namespace tessiva::platform {

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    return files::writeFileAtomically(path, bytes, mode);
}

}  // namespace tessiva::platform
