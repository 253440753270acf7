/*
 * Calls the folder getters in turn and hands back the first exception's text, so callers need no
 * try block.
 */
#include "platform/paths/UsableFolders.h"

#include <exception>

#include "platform/paths/DataPaths.h"

namespace tessiva::platform {

std::optional<std::string> unusableDataFolders() {
    try {
        groupContainer();
        runtimeFolder();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace tessiva::platform
