/*
 * Serves the pages' files to WebKit under their own URL scheme. registerOn() remembers a folder
 * for each web context and installs serve() as the callback, which looks the folder up, lets
 * resolve() turn the URL path into a file and answers with its bytes or "Not found". The folder
 * map is shared by all contexts and is touched only under gLock.
 */
#include "app/webui/host/gtk/WebUISchemeHandler.h"

#include <map>
#include <mutex>

#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

std::mutex gLock;
std::map<WebKitWebContext*, std::filesystem::path>& folders() {
    static std::map<WebKitWebContext*, std::filesystem::path> map;
    return map;
}

// The match is exact and case-sensitive: "a.js" is script, while "A.JS" falls through to the
// generic type.
const char* mimeTypeOf(const std::filesystem::path& file) {
    const auto ext = file.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

void fail(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer context) {
    std::filesystem::path folder;
    {
        // The folder is copied out, so the lock is not held while the file is read.
        std::lock_guard guard(gLock);
        folder = folders()[static_cast<WebKitWebContext*>(context)];
    }
    // Parsing decodes percent escapes and splits off the query, so resolve() judges the path that
    // is really opened: "/%2e%2e/x" arrives as "/../x".
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const bool rightHost = uri && g_strcmp0(g_uri_get_host(uri), WebUISchemeHandler::kHost) == 0;
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    auto file = rightHost ? WebUISchemeHandler::resolve(folder, path) : std::nullopt;
    files::Bytes bytes;
    // readWholeFile() gives a true value on failure. An unreadable file gets the same answer as a
    // missing one.
    if (!file || files::readWholeFile(*file, bytes)) {
        LogDebug("WebUI scheme: not served " + std::string(webkit_uri_scheme_request_get_uri(request)));
        fail(request);
        return;
    }
    // g_bytes_new() copies, so the reply does not depend on `bytes`, which dies with this call.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mimeTypeOf(*file));
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace

std::optional<std::filesystem::path> WebUISchemeHandler::resolve(const std::filesystem::path& folder,
                                                                 const std::string& path) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec || path.empty() || path.front() != '/') return std::nullopt;
    // The leading slash is dropped because joining an absolute path would replace the root.
    // canonical() follows links and ".." and fails for a file that does not exist.
    const auto file = std::filesystem::canonical(root / path.substr(1), ec);
    if (ec) return std::nullopt;
    // The slash at the end keeps out siblings that share the name's beginning, such as "WebUI2"
    // beside "WebUI".
    const std::string prefix = root.string() + "/";
    if (file.string().compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

void WebUISchemeHandler::registerOn(WebKitWebContext* context, const std::filesystem::path& folder) {
    std::lock_guard guard(gLock);
    const bool known = folders().count(context) != 0;
    folders()[context] = folder;
    // The scheme may be registered only once per context, so a repeated call stops after updating
    // the folder.
    if (known) return;
    webkit_web_context_register_uri_scheme(context, kScheme, serve, context, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

std::string WebUISchemeHandler::entryURL(const std::string& fileName) {
    return std::string(kScheme) + "://" + kHost + "/" + fileName;
}

}  // namespace tessiva::webui
