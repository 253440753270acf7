/*
 * Keeps the configuration as JSON on disk and guards its reads, saves and removals with a lock
 * shared between processes. A save takes the lock, compares with what is stored and then replaces
 * the file; a read decodes under the same lock. contents() alone skips the lock and returns raw
 * bytes, for callers that compare rather than interpret. Failures are logged where they occur and
 * reach the caller as manager errors, except in the constructor, which throws a system error.
 */
#include "platform/urlfiltermanager/linux/ConfigurationFile.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"
#include "shared/posix/FileDescriptor.h"

namespace tessiva::platform {
namespace {

// The size limit given to both file reads, 262144 bytes.
constexpr std::size_t kLargestFile = 256 * 1024;

// Holds the folder's writer lock for its lifetime.
class FolderLock {
public:
    // An flock belongs to the open file, and each FolderLock opens its own, so taking a second one
    // while the first lives blocks forever, even in one thread. O_CLOEXEC keeps the descriptor out
    // of programs started later, which could otherwise hold the lock on after this process closes
    // it. O_NOFOLLOW refuses a symbolic link in place of ".lock".
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (!fd_.valid()) fail("cannot open its lock");
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            // A signal can interrupt the wait for the lock; that is no failure, so the wait starts
            // again.
            if (errno != EINTR) fail("cannot take its lock");
        }
    }
    ~FolderLock() { ::flock(fd_.get(), LOCK_UN); }

private:
    // Reads errno, so it must be called right after the system call that failed.
    [[noreturn]] static void fail(const char* what) {
        LogError(fmt::format("URL-filter configuration folder {}: {}", what, std::strerror(errno)));
        throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInternalError);
    }

    FileDescriptor fd_;
};

[[noreturn]] void damaged(const std::filesystem::path& path, const std::string& why) {
    // Never the content: it holds the token.
    LogError(fmt::format("URL-filter configuration {} cannot be used: {}", path.string(), why));
    throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInternalError);
}

}  // namespace

ConfigurationFile::ConfigurationFile(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (auto error = ensurePrivateDirectory(folder_)) {
        throw std::system_error(error, "URL-filter configuration folder " + folder_.string());
    }
}

std::string ConfigurationFile::encode(const URLFilterConfiguration& c) {
    // The ordered type keeps the keys as inserted, so equal configurations give equal bytes.
    // Callers that compare this text with the file's contents depend on that.
    nlohmann::ordered_json json;
    json["enabled"] = c.enabled;
    json["pirServerURL"] = c.pirServerURL.value_or("");
    // A missing issuer is written as null, which keeps it apart from an empty text when read back.
    json["pirPrivacyPassIssuerURL"] =
        c.pirPrivacyPassIssuerURL ? nlohmann::ordered_json(*c.pirPrivacyPassIssuerURL) : nlohmann::ordered_json();
    json["pirAuthenticationToken"] = c.pirAuthenticationToken;
    json["controlProviderBundleIdentifier"] = c.controlProviderBundleIdentifier.value_or("");
    json["prefilterFetchInterval"] = c.prefilterFetchIntervalSeconds;
    json["shouldFailClosed"] = c.shouldFailClosed;
    json["localizedDescription"] = c.localizedDescription;
    return json.dump() + "\n";
}

std::optional<URLFilterConfiguration> ConfigurationFile::decode(const std::string& text) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the same empty result as a JSON array or number.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    const auto enabled = flag("enabled");
    const auto server = string("pirServerURL");
    const auto token = string("pirAuthenticationToken");
    const auto provider = string("controlProviderBundleIdentifier");
    const auto failClosed = flag("shouldFailClosed");
    const auto description = string("localizedDescription");
    const auto issuer = json.find("pirPrivacyPassIssuerURL");
    const auto interval = json.find("prefilterFetchInterval");
    // Every key must be present with the right type; unknown keys are ignored. The issuer may be
    // null but not absent, an interval written as 3600 is as good as 3600.0, and an empty server
    // is refused because a stored configuration has to name one.
    if (!enabled || !server || server->empty() || !token || !provider || !failClosed || !description ||
        issuer == json.end() || !(issuer->is_null() || issuer->is_string()) || interval == json.end() ||
        !interval->is_number()) {
        return std::nullopt;
    }
    URLFilterConfiguration c;
    c.enabled = *enabled;
    c.pirServerURL = *server;
    if (issuer->is_string()) c.pirPrivacyPassIssuerURL = issuer->get<std::string>();
    c.pirAuthenticationToken = *token;
    c.controlProviderBundleIdentifier = *provider;
    c.prefilterFetchIntervalSeconds = interval->get<double>();
    c.shouldFailClosed = *failClosed;
    c.localizedDescription = *description;
    return c;
}

// The caller must hold the folder lock. It is separate from read() so that save() can look at the
// stored file under the lock it already has.
std::optional<URLFilterConfiguration> ConfigurationFile::readUnlocked() const {
    files::Bytes bytes;
    if (auto error = files::readWholeFile(path(), bytes, kLargestFile)) {
        // A missing file is the normal state before the first save; other read errors throw.
        if (error == std::errc::no_such_file_or_directory) return std::nullopt;
        damaged(path(), error.message());
    }
    auto configuration = decode(std::string(bytes.begin(), bytes.end()));
    if (!configuration) damaged(path(), "it is not a stored configuration");
    return configuration;
}

std::optional<URLFilterConfiguration> ConfigurationFile::read() const {
    FolderLock lock(folder_);
    return readUnlocked();
}

void ConfigurationFile::save(const URLFilterConfiguration& configuration) const {
    if (!configuration.pirServerURL) throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInvalid);
    FolderLock lock(folder_);
    std::optional<URLFilterConfiguration> stored;
    // Only the read is inside the try, so a failure to take the lock still ends the save.
    try {
        stored = readUnlocked();
    } catch (const URLFilterManagerError&) {
        // A damaged file is replaced by the configuration being saved.
    }
    // Comparing and writing under one lock keeps another process that takes it from changing the
    // file in between.
    if (stored && *stored == configuration) throw URLFilterManagerError(URLFilterManagerErrorCode::configurationUnchanged);
    if (auto error = writeFileAtomically(path(), encode(configuration), 0600)) {
        LogError(fmt::format("URL-filter configuration {} cannot be written: {}", path().string(), error.message()));
        throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInternalError);
    }
}

std::optional<std::string> ConfigurationFile::contents() const {
    files::Bytes bytes;
    if (auto error = files::readWholeFile(path(), bytes, kLargestFile)) {
        if (error == std::errc::no_such_file_or_directory) return std::nullopt;
        // Unlike read(), this neither throws nor logs, and the empty text keeps an unreadable file
        // distinct from a missing one.
        return std::string();
    }
    return std::string(bytes.begin(), bytes.end());
}

bool ConfigurationFile::remove() const {
    FolderLock lock(folder_);
    std::error_code error;
    // A file that is already gone gives false without an error, so removing twice is harmless.
    const bool removed = std::filesystem::remove(path(), error);
    if (error) {
        LogError(fmt::format("URL-filter configuration {} cannot be removed: {}", path().string(), error.message()));
        throw URLFilterManagerError(URLFilterManagerErrorCode::configurationCannotBeRemoved);
    }
    return removed;
}

}  // namespace tessiva::platform
