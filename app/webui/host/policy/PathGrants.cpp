/*
 * Decides by canonical text whether a path may be read or written, and converts between file URLs
 * and paths. grant() stores a canonical path in a list guarded by a mutex; isPathConfined()
 * canonicalizes the requested path, looks for it in that list and, for reads, goes on to test the
 * roots. localPath() does not canonicalize, so a relative path passes through it and is refused
 * later, by canonicalPath().
 */
#include "app/webui/host/policy/PathGrants.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "app/webui/host/policy/NavigationPolicy.h"
#include "platform/paths/DataPaths.h"
#include "shared/url/FileURL.h"

namespace tessiva::webui {

std::optional<std::string> canonicalPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return std::nullopt;
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(path).lexically_normal(), ec);
    if (ec) return std::nullopt;
    // Dropping trailing slashes makes "/home/u/" and "/home/u" equal in later comparisons; the
    // size test keeps "/" itself from becoming empty.
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

PathGrantStore& PathGrantStore::shared() {
    static PathGrantStore store;
    return store;
}

void PathGrantStore::grant(const std::string& path) {
    auto canonical = canonicalPath(path);
    if (!canonical) return;
    std::lock_guard guard(lock_);
    // Removing an equal entry first means a repeated grant moves the path to the front instead of
    // taking a second place and pushing out another path.
    granted_.erase(std::remove(granted_.begin(), granted_.end(), *canonical), granted_.end());
    granted_.push_front(*canonical);
    while (granted_.size() > kCapacity) granted_.pop_back();
}

// Matches the whole text, so the argument must already be canonical, and a granted folder does not
// cover the files in it.
bool PathGrantStore::contains(const std::string& canonical) const {
    std::lock_guard guard(lock_);
    return std::find(granted_.begin(), granted_.end(), canonical) != granted_.end();
}

std::vector<std::string> PathGrantStore::granted() const {
    std::lock_guard guard(lock_);
    return {granted_.begin(), granted_.end()};
}

bool isPathConfined(const std::string& path, const PathGrantStore& grants, const std::vector<std::string>& roots,
                    PathAccess access) {
    const auto canonical = canonicalPath(path);
    if (!canonical) return false;
    if (grants.contains(*canonical)) return true;
    if (access == PathAccess::write) return false;
    for (const auto& root : roots) {
        const auto r = canonicalPath(root);
        if (!r) continue;
        // The added slash ends the match at a folder boundary: root "/home/u" covers "/home/u/a"
        // but not "/home/ux/a". Root "/" has its own test because adding a slash would give "//",
        // which starts no canonical path here.
        if (*canonical == *r || *r == "/" || canonical->rfind(*r + "/", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> allowedPathRoots(const std::optional<std::string>& appGroupIdentifier) {
    std::vector<std::string> roots{g_get_home_dir()};
    if (appGroupIdentifier) {
        // One application group holds every program's shared data here.
        try {
            // When the container cannot be determined, the system error is dropped and the home
            // folder stays as the single root.
            roots.push_back(platform::groupContainer().string());
        } catch (const std::system_error&) {
        }
    }
    return roots;
}

std::optional<std::string> localPath(const std::string& pathOrFileURL) {
    const auto scheme = schemeOf(pathOrFileURL);
    if (!scheme) return pathOrFileURL;
    if (*scheme != "file") return std::nullopt;
    // Another host's file is not ours to read: no host or "localhost" only, never a host
    // dropped on the way to a path.
    return url::localPathOfFileURL(pathOrFileURL);
}

std::optional<std::string> fileURL(const std::string& absolutePath) {
    char* uri = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string out = uri;
    g_free(uri);
    return out;
}

}  // namespace tessiva::webui
