/*
 * Builds the JSON manifest that lets a Chromium browser start a native-messaging host and installs
 * it in a given folder. Registration checks the program path, creates the folder, then writes the
 * manifest text atomically under the host's name.
 */
#include "platform/urlhandler/NativeMessagingHostRegistration.h"

#include <nlohmann/json.hpp>

#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

std::string nativeMessagingHostManifest(const fs::path& hostProgram, std::string_view extensionId) {
    // The ordered variant keeps the keys as written here, so the same inputs give the same text.
    nlohmann::ordered_json manifest = {
        {"name", std::string(kNativeMessagingHostName)},
        {"description", "Tessiva extension host"},
        {"path", hostProgram.string()},
        {"type", "stdio"},
        {"allowed_origins", {"chrome-extension://" + std::string(extensionId) + "/"}},
    };
    return manifest.dump(2) + "\n";
}

fs::path chromiumNativeMessagingHostsFolder(const fs::path& configHome) {
    return configHome / "chromium" / "NativeMessagingHosts";
}

std::error_code registerNativeMessagingHost(const fs::path& hostProgram, std::string_view extensionId,
                                            const fs::path& hostsFolder) {
    // The browser needs an absolute path, and a relative one would name another
    // program as soon as the browser's working folder differs.
    if (!hostProgram.is_absolute()) return std::make_error_code(std::errc::invalid_argument);
    std::error_code error;
    // With the error_code overload a folder that cannot be created is returned to the caller
    // instead of thrown; one that already exists is no error.
    fs::create_directories(hostsFolder, error);
    if (error) return error;
    const fs::path file = hostsFolder / (std::string(kNativeMessagingHostName) + ".json");
    return writeFileAtomically(file, nativeMessagingHostManifest(hostProgram, extensionId), 0644);
}

}  // namespace tessiva::platform
