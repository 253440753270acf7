/*
 * Turns a file panel request into a plan without showing anything. The extension list is filtered
 * and the initial path split into folder and file name, with each question about the desktop going
 * through FilePanelEnvironment, so the rules can run against a fake one. desktop() supplies the
 * real answers.
 */
#include <gio/gio.h>
#include <glib.h>

#include <filesystem>

#include "platform/filepanel/FilePanel.h"

namespace tessiva::platform {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Keeps the order and any duplicates. One leading dot is removed, so ".tar.gz" is looked up as
// "tar.gz".
std::vector<std::string> knownExtensions(const std::string& list, const FilePanelEnvironment& environment) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes size(): after a trailing comma start equals it, and substr then gives an
    // empty piece, which is dropped.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        std::string piece = trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty() && piece.front() == '.') piece.erase(0, 1);
        if (!piece.empty() && environment.isKnownExtension(piece)) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The root counts as no useful choice and falls back to the documents folder, as do empty and
// missing paths. The result is empty if that folder is unknown too.
std::optional<std::string> initialDirectory(const std::string& path, const FilePanelEnvironment& environment) {
    if (!path.empty() && path != "/" && environment.isDirectory(path)) return path;
    return environment.documentsDirectory();
}

}  // namespace

FilePanelPlan planFilePanel(const FilePanelRequest& request, const FilePanelEnvironment& environment) {
    FilePanelPlan plan;
    plan.isSave = request.isSave;
    plan.title = request.title;
    plan.extensions = knownExtensions(request.allowedExtensions, environment);
    const std::string& path = request.initialPath;
    // With no path the directory stays unset, leaving the panel its own default rather than the
    // documents folder.
    if (path.empty()) return plan;
    if (!request.isSave) {
        plan.directory = initialDirectory(path, environment);
        return plan;
    }
    std::string directoryPart;
    if (path.back() == '/') {
        directoryPart = path;
    } else if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        // "/home/u/a.zip" splits into "/home/u" and "a.zip". For "/a.zip" the folder is "/", which
        // initialDirectory then replaces.
        directoryPart = slash == 0 ? "/" : path.substr(0, slash);
        plan.fileName = path.substr(slash + 1);
    } else {
        plan.fileName = path;
    }
    plan.directory = initialDirectory(directoryPart, environment);
    return plan;
}

FilePanelEnvironment FilePanelEnvironment::desktop() {
    FilePanelEnvironment environment;
    environment.isKnownExtension = [](const std::string& extension) {
        gboolean uncertain = FALSE;
        const std::string name = "file." + extension;
        // Guesses from the name alone, with no file contents; an uncertain guess counts as
        // unknown.
        gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
        const bool known = type && !uncertain && !g_content_type_is_unknown(type);
        g_free(type);
        return known;
    };
    environment.documentsDirectory = []() -> std::optional<std::string> {
        const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        if (!documents) return std::nullopt;
        // GLib owns the string, so it is copied and not freed.
        return std::string(documents);
    };
    environment.isDirectory = [](const std::string& path) {
        // With an error code, an unreadable path counts as no directory instead of throwing.
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    };
    return environment;
}

}  // namespace tessiva::platform
