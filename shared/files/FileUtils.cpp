/*
 * Finds, deletes and moves files, makes scratch folders and works out where the user's real home
 * and data folder are. The FileUtils functions collect failures in an error_code and turn them
 * into log entries, so their callers get no error back. The scratch-folder functions throw
 * instead. The home lookups read the environment and the password database afresh on each call,
 * and the data folder is derived by comparing the two homes they give.
 */
#include "shared/files/FileUtils.h"
#include "shared/strings/Uuid.h"
#include "shared/url/FileURL.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "shared/logger/Logger.h"

namespace tessiva {

namespace fs = std::filesystem;

namespace FileUtils {

std::vector<fs::path> findFile(const std::string& suffix, const fs::path& dir, bool sorted) {
    auto failed = [&](const std::string& error) {
        LogError(fmt::format("Can't get all files with {} in directory: {} with error: {}", suffix, dir.string(),
                             error));
        return std::vector<fs::path>{};
    };
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return failed(ec.message());
    std::vector<std::pair<fs::path, fs::file_time_type>> found;
    // A failed increment turns the iterator into the end iterator, so the loop just stops and the
    // error is seen only by the check after it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path().lexically_normal();
        const std::string name = entry.filename().string();
        if (name.empty() || name[0] == '.') continue;
        const bool isDirectory = it->is_directory(ec);
        if (ec) return failed(ec.message());
        // The length test comes first because the subtraction is unsigned: for "a.c" and ".json",
        // 3 - 5 would wrap to a huge position.
        if (isDirectory || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::error_code timeError;
        auto modified = fs::last_write_time(entry, timeError);
        if (timeError) modified = fs::file_time_type::min();  // counts as the distant past
        found.emplace_back(entry, modified);
    }
    if (ec) return failed(ec.message());
    if (sorted) {
        // Stable, so files with the same time keep their listing order.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    std::vector<fs::path> result;
    for (auto& [path, time] : found) result.push_back(std::move(path));
    return result;
}

void deleteQuetly(const std::string& url) {
    std::string path;
    if (url.rfind("file:", 0) == 0) {
        // Only a file of this machine: "file://otherhost/x" must not become "otherhost/x".
        const auto local = url::localPathOfFileURL(url);
        if (!local) return;
        path = *local;
    } else if (!url.empty() && url[0] == '/') {
        path = url;
    } else {
        return;
    }
    std::error_code ec;
    // remove_all reports a missing item as 0 removed without an error; it is turned into one here
    // so that this case is logged too.
    if (!fs::remove_all(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) LogWarn(fmt::format("Error deleting {} with error: {}", url, ec.message()));
}

void moveFile(const fs::path& file, const fs::path& dir) {
    const fs::path target = dir / file.filename();
    // RENAME_NOREPLACE: an existing file of the same name makes the move fail.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    std::error_code ec(errno, std::generic_category());
    // A rename cannot cross file systems, so the file is copied and the original removed.
    // copy_options::none keeps the no-replace rule, as an existing target is an error. If only the
    // removal fails, both files remain and the failure is logged.
    if (errno == EXDEV) {
        ec.clear();
        if (fs::copy_file(file, target, fs::copy_options::none, ec)) {
            fs::remove(file, ec);
            if (!ec) return;
        }
    }
    LogError(fmt::format("filed to move file {} to directory: {} with error: {}", file.string(), dir.string(),
                         ec.message()));
}

}  // namespace FileUtils

namespace FileManagerExt {
namespace {

std::string processHome() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : realHomeDirectoryPath();
}

}  // namespace

fs::path createBuildFolder() { return createBuildFolder(fs::temp_directory_path()); }

fs::path createBuildFolder(const fs::path& parent) {
    // Only the last component is made, so the folder above must exist. A parent that is already
    // there keeps its mode.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("cannot create build folder", parent, std::error_code(errno, std::generic_category()));
    const fs::path folder = parent / newUuidString();
    // Here EEXIST is an error too, which guarantees that the returned folder is new.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create build folder", folder, std::error_code(errno, std::generic_category()));
    return folder;
}

void removeContentOfFolder(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

std::string realHomeDirectoryPath() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

// With real home /home/u, process home /tmp/box and data folder /tmp/box/data, the result is
// /home/u/data.
fs::path userRealApplicationSupportDirectory() {
    const std::string real = realHomeDirectoryPath();
    const std::string own = processHome();
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string appSupport = xdg && *xdg ? std::string(xdg) : own + "/.local/share";
    if (real == own) return appSupport;
    // The "/" test makes the match end at a whole component: /tmp/boxes/data is not inside
    // /tmp/box. The separator is then skipped, since appending an absolute path would replace the
    // real home.
    if (appSupport.size() > own.size() && appSupport.compare(0, own.size(), own) == 0 && appSupport[own.size()] == '/')
        return fs::path(real) / appSupport.substr(own.size() + 1);
    // A data folder outside the process's home has no counterpart in the real one, so the default
    // location is used.
    return fs::path(real) / ".local/share";
}

}  // namespace FileManagerExt

}  // namespace tessiva
