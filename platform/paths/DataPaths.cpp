/*
 * Works out the folders for data, sockets and resources from environment variables with fallbacks.
 * The data and runtime folders are created and checked on each call, so every such call touches
 * the disk and can throw. A program's container is named after its identifier, so the identifier
 * has to be set before the container is first asked for.
 */
#include "platform/paths/DataPaths.h"

#include "platform/bundle/Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace tessiva::platform {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset, so the callers move on to their next choice.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// A function-local static is built on first use, so the identifier also works during the start-up
// of other globals.
std::mutex& identityMutex() {
    static std::mutex m;
    return m;
}

std::string& identityStorage() {
    static std::string id;
    return id;
}

void throwIf(std::error_code ec, const fs::path& path, const char* what) {
    if (ec) throw std::system_error(ec, fmt::format("{} {}", what, path.string()));
}

// A folder that only this user may enter; nothing else is acceptable for data we share
// between our own processes.
std::error_code checkPrivateFolder(const fs::path& path, bool tighten) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused as not a directory even when it
    // points to a suitable folder.
    if (::lstat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
    // Only the permission bits count: 0755 is changed to 0700 when tighten is set and refused
    // otherwise.
    if ((st.st_mode & 0777) != 0700) {
        if (!tighten) return std::make_error_code(std::errc::permission_denied);
        if (::chmod(path.c_str(), 0700) != 0) return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace

std::error_code ensurePrivateDirectory(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (path.has_parent_path() && path.parent_path() != path) {
            // Missing parents get the default mode under the umask; only the last folder is made
            // 0700.
            fs::create_directories(path.parent_path(), ec);
            if (ec) return ec;
        }
        // Another process may create the folder between the test above and this call, so EEXIST is
        // no failure; the check below decides.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    return checkPrivateFolder(path, true);
}

fs::path dataRoot() {
    fs::path root;
    if (auto home = env("TESSIVA_HOME")) {
        root = *home;
    } else if (auto xdg = env("XDG_DATA_HOME")) {
        root = fs::path(*xdg) / "tessiva";
    } else if (auto userHome = env("HOME")) {
        root = fs::path(*userHome) / ".local/share/tessiva";
    } else {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "no HOME for the data root");
    }
    throwIf(ensurePrivateDirectory(root), root, "data root not usable:");
    return root;
}

fs::path groupContainer() {
    fs::path group = dataRoot() / "group";
    throwIf(ensurePrivateDirectory(group), group, "group container not usable:");
    return group;
}

fs::path programContainer() {
    fs::path own = dataRoot() / processBundleIdentifier();
    throwIf(ensurePrivateDirectory(own), own, "program container not usable:");
    return own;
}

fs::path runtimeFolder() {
    fs::path folder;
    if (auto xdg = env("XDG_RUNTIME_DIR")) {
        // Here a loosened folder is tightened, unlike the /tmp fallback, which for user 1000 is
        // /tmp/tessiva-1000 and must already be 0700.
        folder = fs::path(*xdg) / "tessiva";
        throwIf(ensurePrivateDirectory(folder), folder, "runtime folder not usable:");
        return folder;
    }
    folder = fmt::format("/tmp/tessiva-{}", ::geteuid());
    // /tmp is shared: never adopt a folder someone else made or loosened.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwIf({errno, std::generic_category()}, folder, "runtime folder not usable:");
    }
    throwIf(checkPrivateFolder(folder, false), folder, "runtime folder not usable:");
    return folder;
}

void setProcessBundleIdentifier(std::string identifier) {
    std::lock_guard guard(identityMutex());
    identityStorage() = std::move(identifier);
}

std::string processBundleIdentifier() {
    std::lock_guard guard(identityMutex());
    // The executable's name is stored on first use and stays until the setter replaces it.
    if (identityStorage().empty()) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        identityStorage() = ec ? std::string("tessiva") : exe.filename().string();
    }
    return identityStorage();
}

fs::path resourceDirectory() {
    // The override is returned as given, without checking that the folder exists.
    if (auto dir = env("TESSIVA_RESOURCES")) return *dir;
    return Bundle::main().resourcePath();
}

}  // namespace tessiva::platform
