#include "app/pipeline/health/LoginItemManager.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace tessiva::app {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The keys of the "[Desktop Entry]" group; none when the group is missing.
std::optional<std::map<std::string, std::string>> desktopEntry(std::istream& in) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool seen = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        keys.emplace(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
    if (!seen) return std::nullopt;
    return keys;
}

std::string firstWord(const std::string& text) {
    if (!text.empty() && text[0] == '"') {
        const auto end = text.find('"', 1);
        return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return text.substr(0, text.find_first_of(" \t"));
}

std::vector<fs::path> splitFolders(const char* list) {
    std::vector<fs::path> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':')) {
        if (!item.empty() && fs::path(item).is_absolute()) out.push_back(fs::path(item) / "autostart");
    }
    return out;
}

}  // namespace

std::vector<fs::path> XdgAutostartLoginItemManager::autostartFolders() {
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

XdgAutostartLoginItemManager::XdgAutostartLoginItemManager(std::vector<fs::path> folders, std::string identifier)
    : folders_(std::move(folders)), identifier_(std::move(identifier)) {}

LoginItemManagerRegisterStatus XdgAutostartLoginItemManager::helperStatus() {
    for (const auto& folder : folders_) {
        const fs::path entry = folder / (identifier_ + ".desktop");
        std::error_code ec;
        if (!fs::exists(entry, ec)) continue;
        std::ifstream in(entry);
        if (!in) return LoginItemManagerRegisterStatus::unexpected;
        const auto keys = desktopEntry(in);
        if (!keys) return LoginItemManagerRegisterStatus::unexpected;
        auto value = [&](const char* key) {
            auto it = keys->find(key);
            return it == keys->end() ? std::string() : it->second;
        };
        if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") {
            return LoginItemManagerRegisterStatus::notRegistered;
        }
        const std::string program = firstWord(value("Exec"));
        if (program.empty()) return LoginItemManagerRegisterStatus::unexpected;
        if (fs::path(program).is_absolute() && !fs::exists(program, ec)) return LoginItemManagerRegisterStatus::notFound;
        return LoginItemManagerRegisterStatus::enabled;
    }
    return LoginItemManagerRegisterStatus::notRegistered;
}

}  // namespace tessiva::app
