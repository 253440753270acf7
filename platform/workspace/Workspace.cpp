/*
 * Shows files and opens links on the desktop through GIO. A path is turned into a file URI and
 * offered to the file manager over D-Bus; if that fails, its parent folder goes to the default
 * handler. Links reach the same default handler, but must pass isBrowserLink first.
 */
#include "platform/workspace/Workspace.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "shared/logger/Logger.h"

namespace tessiva::platform {

namespace {

std::string fileURI(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

bool launchDefault(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        LogError(std::string("Opening with the default handler failed: ") + (error ? error->message : "unknown"));
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

bool showItemsOverDBus(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The call consumes the floating argument variant, so it is not freed here. The timeout of
    // 5000 ms limits how long a silent file manager can hold up the caller.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!result) {
        if (error) {
            LogInfo(std::string("No file manager answered ShowItems: ") + error->message);
            g_error_free(error);
        }
        return false;
    }
    g_variant_unref(result);
    return true;
}

}  // namespace

bool isBrowserLink(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") return false;
    const std::string rest = url.substr(colon + 3);
    return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

bool GioWorkspace::showInFileManager(const std::string& absolutePath) {
    const std::string uri = fileURI(absolutePath);
    if (uri.empty()) return false;
    if (showItemsOverDBus(uri)) return true;
    const std::string folder = fileURI(std::filesystem::path(absolutePath).parent_path().string());
    return !folder.empty() && launchDefault(folder);
}

bool GioWorkspace::openLink(const std::string& url) {
    // Checked before launching, because the default handler would also take other schemes, such as
    // file.
    if (!isBrowserLink(url)) {
        LogError("Refused to open a link that is not http or https");
        return false;
    }
    return launchDefault(url);
}

}  // namespace tessiva::platform
