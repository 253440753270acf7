#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tessiva::platform {

// The per-user data root: $TESSIVA_HOME, else $XDG_DATA_HOME/tessiva, else
// ~/.local/share/tessiva. Created 0700 on first use. Throws std::system_error when
// it cannot be made or is not a private folder of this user.
std::filesystem::path dataRoot();

// The application-group container shared by every program: <root>/group.
std::filesystem::path groupContainer();

// A program's own container: <root>/<bundle identifier of the running program>.
std::filesystem::path programContainer();

// The runtime folder for sockets and locks: $XDG_RUNTIME_DIR/tessiva, else
// /tmp/tessiva-UID when it is ours, a real folder and 0700. Throws otherwise.
std::filesystem::path runtimeFolder();

// The bundle identifier of the running program; programs set it first thing in main().
// Defaults to the executable's name.
void setProcessBundleIdentifier(std::string identifier);
std::string processBundleIdentifier();

// Creates `path` (and missing parents) with mode 0700. An existing folder must be a
// real folder owned by this user; its mode is tightened to 0700.
std::error_code ensurePrivateDirectory(const std::filesystem::path& path);

// The bundle's resource folder (share/tessiva): $TESSIVA_RESOURCES when set, else
// ../share/tessiva next to the running executable, else the build's bundle folder.
std::filesystem::path resourceDirectory();

}  // namespace tessiva::platform
