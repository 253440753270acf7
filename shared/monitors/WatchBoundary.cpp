/*
 * Works out how high a file-system monitor may climb for a given path. HomeLayout::current()
 * gathers the folders from the environment, and watchBoundary() tries them in a fixed order,
 * falling back to a home or to the path's first component.
 */
#include "shared/monitors/WatchBoundary.h"

#include <cstdlib>

#include "shared/files/FileUtils.h"
#include "shared/files/PrivateFiles.h"
#include "shared/monitors/PathComponents.h"

namespace tessiva {

namespace {

// A variable set to empty text counts as unset.
std::string env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

}  // namespace

HomeLayout HomeLayout::current() {
    HomeLayout layout;
    layout.realHome = FileManagerExt::realHomeDirectoryPath();
    layout.processHome = env("HOME", layout.realHome);
    const std::string& home = layout.processHome;
    const std::string data = env("XDG_DATA_HOME", home + "/.local/share");
    layout.groupContainers = (files::dataRootFromEnvironment() / "group").string();
    // The data folder has to come before .local, which by default contains it: the first match
    // wins.
    layout.userDirectories = {home + "/Documents",      home + "/Desktop",  env("XDG_CACHE_HOME", home + "/.cache"),
                              data,                     home + "/Downloads", home + "/Videos",
                              home + "/Music",          home + "/Pictures", home + "/.local"};
    return layout;
}

std::string watchBoundary(const std::string& path, const HomeLayout& layout) {
    using monitor_paths::liesUnder;
    const std::string s = monitor_paths::standardized(path, layout.processHome);
    const auto second = s.find('/', 1);
    const std::string first = s.size() > 1 && second != std::string::npos ? s.substr(0, second) : (s.size() > 1 ? s : "/");
    const std::string& h = layout.realHome;
    if (!liesUnder(s, h)) return first;
    // Tested before the user folders because it may lie inside one of them.
    if (!layout.groupContainers.empty() && liesUnder(s, layout.groupContainers)) return layout.groupContainers;
    const std::string& n = layout.processHome;
    const bool same = n == h;
    const std::string fallback = liesUnder(s, n) ? n : h;
    for (const auto& d : layout.userDirectories) {
        if (liesUnder(s, d)) return d;
        // A folder of a sandboxed home, mapped onto the real home.
        if (!same && d.size() >= n.size()) {
            // With process home /home/u/sb and real home /home/u, /home/u/sb/.cache becomes
            // /home/u/.cache. The size test above keeps substr() from throwing.
            const std::string mapped = h + d.substr(n.size());
            if (liesUnder(s, mapped)) return mapped;
        }
    }
    return fallback;
}

}  // namespace tessiva
