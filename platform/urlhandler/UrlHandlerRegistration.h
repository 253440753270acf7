#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessiva::platform {

// The desktop entry through which the desktop hands internal-scheme URLs to the main
// program, and the scheme's MIME type (freedesktop scheme handlers are lower-case).
inline constexpr std::string_view kUrlHandlerDesktopFile = "tessiva-internal-url.desktop";
inline constexpr std::string_view kInternalSchemeMimeType = "x-scheme-handler/bktessivainternal";

// The entry's text for `executable`; the path is quoted by the desktop-entry rules.
std::string urlHandlerDesktopEntry(const std::filesystem::path& executable);

// Installs the entry into <dataHome>/applications and makes it the default handler of
// the scheme in <configHome>/mimeapps.list, keeping every other line of that file.
// Both files are written atomically.
std::error_code registerUrlHandler(const std::filesystem::path& executable, const std::filesystem::path& dataHome,
                                   const std::filesystem::path& configHome);

// $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path xdgDataHome();
std::filesystem::path xdgConfigHome();

}  // namespace tessiva::platform
