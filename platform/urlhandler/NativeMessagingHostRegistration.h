#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessiva::platform {

// The name under which the browser extension reaches the extension host, and the
// extension's id (fixed by the public key in its manifest).
inline constexpr std::string_view kNativeMessagingHostName = "com.brakvel.safari.brakvel";
inline constexpr std::string_view kBrowserExtensionId = "dkhjehpapegofkgffgifjnmfpboiiioe";

// The host manifest: the host's name, the program the browser starts and the one
// extension origin allowed to start it.
std::string nativeMessagingHostManifest(const std::filesystem::path& hostProgram, std::string_view extensionId);

// Where Chromium looks for the user's native-messaging hosts: <configHome>/chromium/NativeMessagingHosts.
std::filesystem::path chromiumNativeMessagingHostsFolder(const std::filesystem::path& configHome);

// Writes <hostsFolder>/<host name>.json atomically (0644: the browser reads it),
// creating the folder. An error leaves any previous manifest as it was.
std::error_code registerNativeMessagingHost(const std::filesystem::path& hostProgram, std::string_view extensionId,
                                            const std::filesystem::path& hostsFolder);

}  // namespace tessiva::platform
