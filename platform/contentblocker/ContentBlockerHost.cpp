#include "platform/contentblocker/ContentBlockerHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths/AtomicFile.h"
#include "shared/codesign/CodeSignature.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

struct RuleFileBytes {
    std::string bytes;
    std::string digest;
};

// The rule file's bytes and their digest, read from one descriptor so both belong to
// the same file even when a newer one takes its name meanwhile.
std::optional<RuleFileBytes> readRuleFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<RuleFileBytes> out;
    if (auto digest = sha256HexOfDescriptor(fd); digest && ::lseek(fd, 0, SEEK_SET) == 0) {
        RuleFileBytes file{{}, std::move(*digest)};
        char buffer[1 << 16];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) file.bytes.append(buffer, static_cast<size_t>(n));
        }
        if (n == 0) out = std::move(file);
    }
    ::close(fd);
    return out;
}

std::optional<std::string> digestOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto digest = sha256HexOfDescriptor(fd);
    ::close(fd);
    return digest;
}

}  // namespace

ContentBlockerHost::ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                                       std::filesystem::path stateFile)
    : blockers_(std::move(blockers)),
      compiler_(storeDirectory),
      stateFile_(std::move(stateFile)),
      stampFolder_(storeDirectory.parent_path() / (storeDirectory.filename().string() + ".sources")) {}

std::filesystem::path ContentBlockerHost::sourceStamp(const std::string& identifier) const {
    return stampFolder_ / identifier;
}

std::optional<std::string> ContentBlockerHost::readStamp(const std::string& identifier) const {
    auto stamp = readWhole(sourceStamp(identifier));
    if (!stamp || stamp->empty()) return std::nullopt;
    return stamp;
}

bool ContentBlockerHost::isCompiledFromRuleFile(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) return false;
    const auto stamp = readStamp(identifier);
    if (!stamp) return false;
    const auto digest = digestOf(it->second.ruleFile);
    return digest && *digest == *stamp && compiler_.contains(identifier);
}

std::optional<ContentBlockerError> ContentBlockerHost::reloadContentBlocker(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) {
        return ContentBlockerError{ContentBlockerError::noExtensionFound, "No content blocker " + identifier};
    }
    auto file = readRuleFile(it->second.ruleFile);
    if (!file) {
        return ContentBlockerError{ContentBlockerError::noAttachmentFound,
                                   "No rule file " + it->second.ruleFile.string()};
    }
    if (readStamp(identifier) == file->digest && compiler_.contains(identifier)) return std::nullopt;
    // The stamp goes first: should the compile be stopped, the next start sees a filter
    // that does not come from the present rule file.
    std::error_code ec;
    std::filesystem::remove(sourceStamp(identifier), ec);
    if (ec) {
        LogError("Content blocker " + identifier + ": cannot remove " + sourceStamp(identifier).string() + ": " +
                 ec.message());
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, ec.message()};
    }
    const auto result = compiler_.compile(identifier, file->bytes);
    if (!result.ok) {
        LogError("Content blocker " + identifier + " refused by WebKit: " + result.error);
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, result.error};
    }
    std::filesystem::create_directories(stampFolder_, ec);
    if (auto failed = writeFileAtomically(sourceStamp(identifier), file->digest); failed || ec) {
        // The filter is in place; only the next start's check will compile it again.
        LogError("Content blocker " + identifier + ": cannot record what it was compiled from in " +
                 stampFolder_.string() + ": " + (failed ? failed : ec).message());
    }
    return std::nullopt;
}

std::map<std::string, bool> ContentBlockerHost::readStates() const {
    std::map<std::string, bool> states;
    auto text = readWhole(stateFile_);
    if (!text) return states;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) {
        LogError("Ignoring damaged content-blocker state file " + stateFile_.string());
        return states;
    }
    for (auto& [key, value] : parsed.items()) {
        if (value.is_boolean()) states[key] = value.get<bool>();
    }
    return states;
}

ContentBlockerHost::StateOrError ContentBlockerHost::getState(const std::string& identifier) const {
    if (!blockers_.count(identifier)) {
        return {std::nullopt, ContentBlockerError{ContentBlockerError::noExtensionFound, "No extension " + identifier}};
    }
    std::lock_guard guard(stateMutex_);
    const auto states = readStates();
    auto it = states.find(identifier);
    return {State{it == states.end() ? true : it->second}, std::nullopt};
}

std::optional<ContentBlockerError> ContentBlockerHost::setEnabled(const std::string& identifier, bool enabled) {
    if (!blockers_.count(identifier)) {
        return ContentBlockerError{ContentBlockerError::noExtensionFound, "No extension " + identifier};
    }
    std::lock_guard guard(stateMutex_);
    auto states = readStates();
    states[identifier] = enabled;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : states) out[key] = value;
    std::error_code ec;
    std::filesystem::create_directories(stateFile_.parent_path(), ec);
    if (writeFileAtomically(stateFile_, out.dump(2))) {
        return ContentBlockerError{ContentBlockerError::loadingInterrupted,
                                   "Cannot write the state file " + stateFile_.string()};
    }
    return std::nullopt;
}

}  // namespace tessiva::platform
