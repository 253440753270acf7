#include "shared/keychain/KeychainLocations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace tessiva {
namespace {

std::filesystem::path dataRoot() {
    if (const char* home = std::getenv("TESSIVA_HOME"); home && *home) return home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tessiva";
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
    }
    return std::filesystem::path(homeDir) / ".local/share/tessiva";
}

std::string executableName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tessiva") : exe.filename().string();
}

bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::mutex gMutex;
std::optional<KeychainLocations> gLocations;

}  // namespace

KeychainLocations KeychainLocations::fromEnvironment(const std::string& programName) {
    const auto root = dataRoot();
    return {root / programName / "keychain", root / "group", std::nullopt};
}

std::optional<std::filesystem::path> KeychainLocations::storeFolder(
    const std::optional<std::string>& accessGroup) const {
    if (!accessGroup) return privateStore;
    if (!isPlainName(*accessGroup)) return std::nullopt;
    return groupContainer / "keychain" / *accessGroup;
}

KeychainLocations keychainLocations() {
    std::lock_guard lock(gMutex);
    if (!gLocations) gLocations = KeychainLocations::fromEnvironment(executableName());
    return *gLocations;
}

void setKeychainLocations(KeychainLocations locations) {
    std::lock_guard lock(gMutex);
    gLocations = std::move(locations);
}

}  // namespace tessiva
