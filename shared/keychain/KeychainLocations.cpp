/*
 * Works out the folders that hold this process's items and keeps one shared answer behind a mutex.
 * A first read with nothing set fills it from the environment and the executable's name, and later
 * reads reuse it. Readers get a copy, so a later replacement does not change what they already
 * hold.
 */
#include "shared/keychain/KeychainLocations.h"

#include <mutex>

#include "shared/files/PrivateFiles.h"

namespace tessiva {
namespace {

std::string executableName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tessiva") : exe.filename().string();
}

// An access group becomes one folder name in storeFolder, so separators and the dot names are
// refused: "../escape" fails at its slash, while "AB12.com.example" passes.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::mutex gKeychainLocationsMutex;
std::optional<KeychainLocations> gKeychainLocations;

}  // namespace

KeychainLocations KeychainLocations::fromEnvironment(const std::string& programName) {
    const auto root = files::dataRootFromEnvironment();
    return {root / programName / "keychain", root / "group", std::nullopt};
}

std::optional<std::filesystem::path> KeychainLocations::storeFolder(
    const std::optional<std::string>& accessGroup) const {
    if (!accessGroup) return privateStore;
    if (!isPlainName(*accessGroup)) return std::nullopt;
    return groupContainer / "keychain" / *accessGroup;
}

KeychainLocations keychainLocations() {
    std::lock_guard lock(gKeychainLocationsMutex);
    if (!gKeychainLocations) gKeychainLocations = KeychainLocations::fromEnvironment(executableName());
    return *gKeychainLocations;
}

void setKeychainLocations(KeychainLocations locations) {
    std::lock_guard lock(gKeychainLocationsMutex);
    gKeychainLocations = std::move(locations);
}

}  // namespace tessiva
