/*
 * Turns a bundle identifier into a watch on the lock file `<bid>.lock` in a given runtime folder.
 * The folder must already have passed the ownership and mode checks, and the identifier is checked
 * before it joins the path; platform::watchInstanceEnd then does the waiting. With no folder or a
 * bad identifier the handle is null.
 */
#include "crashreporter/MainAppWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tessiva::crashreporter {

namespace fs = std::filesystem;

bool isBundleIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 255) return false;
    // True at the start and after each dot, so "a..b", ".a" and "a." are refused.
    bool labelEmpty = true;
    for (const char c : text) {
        if (c == '.') {
            if (labelEmpty) return false;
            labelEmpty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

std::optional<fs::path> existingRuntimeFolder() {
    fs::path folder;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        folder = fs::path(xdg) / "tessiva";
    } else {
        folder = "/tmp/tessiva-" + std::to_string(::geteuid());
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::unique_ptr<WatchHandle> InstanceLockWatcher::watch(const std::string& bid, std::function<void()> onEnded) {
    if (!folder_ || !isBundleIdentifier(bid)) return nullptr;
    return platform::watchInstanceEnd(*folder_ / (bid + ".lock"), std::move(onEnded));
}

}  // namespace tessiva::crashreporter
