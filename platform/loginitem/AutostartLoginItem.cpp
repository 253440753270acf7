/*
 * Keeps a program's login item as a desktop entry in the XDG autostart folders, and separately
 * tells whether a file is locked. The folders are ordered with the user's first; status() takes
 * its answer from the first folder that has an entry. Registering and unregistering change only
 * the entry in the first folder, and both go through readEntry first so that an entry the user
 * switched off stays as it is.
 */
#include "platform/loginitem/AutostartLoginItem.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/loginitem/DesktopEntry.h"
#include "shared/files/PrivateFiles.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

// Empty and relative items are skipped: "/etc/xdg::conf:/opt/xdg" gives /etc/xdg/autostart and
// /opt/xdg/autostart.
std::vector<fs::path> splitFolders(const char* list) {
    std::vector<fs::path> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':')) {
        if (!item.empty() && fs::path(item).is_absolute()) out.push_back(fs::path(item) / "autostart");
    }
    return out;
}

// Either key is enough. A missing key reads as an empty string, which matches neither value, so an
// entry without both keys is not switched off.
bool switchedOffByUser(const std::map<std::string, std::string>& keys) {
    auto value = [&](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    return value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false";
}

enum class EntryState { missing, enabled, switchedOff, broken };

EntryState readEntry(const fs::path& entry) {
    std::error_code ec;
    if (!fs::exists(entry, ec)) return EntryState::missing;
    std::ifstream in(entry);
    const auto keys = in ? readDesktopEntryGroup(in) : std::nullopt;
    if (!keys) return EntryState::broken;
    // Tested before Exec, so an entry that only says Hidden=true counts as the user's choice and
    // not as broken.
    if (switchedOffByUser(*keys)) return EntryState::switchedOff;
    auto exec = keys->find("Exec");
    const std::string program = exec == keys->end() ? std::string() : execProgram(exec->second);
    if (program.empty()) return EntryState::broken;
    // Only an absolute path is checked on disk; a bare program name is accepted without a search
    // of PATH.
    if (fs::path(program).is_absolute() && ::access(program.c_str(), X_OK) != 0) return EntryState::broken;
    return EntryState::enabled;
}

}  // namespace

std::string loginItemStatusDescription(int status) {
    switch (status) {
        case LoginItemService::kNotRegistered: return "notRegistered";
        case LoginItemService::kEnabled: return "enabled";
        case LoginItemService::kRequiresApproval: return "requiresApproval";
        case LoginItemService::kNotFound: return "notFound";
        default: return "unknown(" + std::to_string(status) + ")";
    }
}

// The order sets the precedence, so the user's folder goes in before the system ones. With only
// HOME=/home/u set, the result is /home/u/.config/autostart, then /etc/xdg/autostart. A relative
// XDG_CONFIG_HOME is ignored in favour of HOME.
std::vector<fs::path> XdgAutostartLoginItem::autostartFolders() {
    std::vector<fs::path> folders;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome && fs::path(configHome).is_absolute()) {
        folders.push_back(fs::path(configHome) / "autostart");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.push_back(fs::path(home) / ".config" / "autostart");
    }
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    auto system = splitFolders(configDirs && *configDirs ? configDirs : "/etc/xdg");
    folders.insert(folders.end(), system.begin(), system.end());
    return folders;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(Options options) : options_(std::move(options)) {}

fs::path XdgAutostartLoginItem::userEntry() const {
    // An empty path means that there is no folder to write to; registerItem reports that as an
    // error, unregisterItem as nothing to do.
    return options_.folders.empty() ? fs::path() : options_.folders.front() / (options_.identifier + ".desktop");
}

int XdgAutostartLoginItem::status() {
    for (const auto& folder : options_.folders) {
        switch (readEntry(folder / (options_.identifier + ".desktop"))) {
            // This continues the loop over the folders. The other states return, so a user's
            // switched-off or broken entry hides an enabled one in a system folder.
            case EntryState::missing: continue;
            case EntryState::enabled: return kEnabled;
            case EntryState::switchedOff: return kRequiresApproval;
            case EntryState::broken: return kNotFound;
        }
    }
    return kNotRegistered;
}

std::error_code XdgAutostartLoginItem::registerItem() {
    const fs::path entry = userEntry();
    if (entry.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    // The user's own choice stands until the user changes it.
    if (readEntry(entry) == EntryState::switchedOff) return std::make_error_code(std::errc::operation_not_permitted);
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return error;
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + options_.name +
                             "\nExec=" + quoteExecArgument(options_.program.string()) +
                             "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    if ((error = files::writeFileAtomically(entry, text, 0644))) return error;
    // The entry is already written at this point. A running program needs no start, and a failed
    // start returns its error but leaves the program registered.
    if (options_.isRunning && options_.isRunning()) return {};
    if (options_.start && !options_.start(options_.program, error)) return error;
    return {};
}

std::error_code XdgAutostartLoginItem::unregisterItem() {
    const fs::path entry = userEntry();
    if (entry.empty()) return {};
    // Deleting a switched-off entry would lose the user's choice and let an entry in a later
    // folder take effect.
    if (readEntry(entry) == EntryState::switchedOff) return {};
    std::error_code error;
    // Removing a file that does not exist is no error, so unregistering twice succeeds.
    fs::remove(entry, error);
    return error;
}

// Finds the file by device and inode, so the path it was locked through does not matter, and a
// lock of any kind or mode counts. A file that cannot be examined, or a lock list that cannot be
// read, gives false.
bool isFileLocked(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" and hold nothing.
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, device;
        if (!(fields >> number >> kind >> mode >> access >> pid >> device)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // The device numbers are hexadecimal and the inode decimal: "08:01:5678" gives major 8,
        // minor 1 and inode 5678, and "fd:00" would be major 253, minor 0.
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return true;
    }
    return false;
}

}  // namespace tessiva::platform
