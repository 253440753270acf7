#include "platform/contentblocker/ContentBlockerHost.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths/AtomicFile.h"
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

}  // namespace

ContentBlockerHost::ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                                       std::filesystem::path stateFile)
    : blockers_(std::move(blockers)), compiler_(std::move(storeDirectory)), stateFile_(std::move(stateFile)) {}

std::optional<ContentBlockerError> ContentBlockerHost::reloadContentBlocker(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) {
        return ContentBlockerError{ContentBlockerError::noExtensionFound, "No content blocker " + identifier};
    }
    auto json = readWhole(it->second.ruleFile);
    if (!json) {
        return ContentBlockerError{ContentBlockerError::noAttachmentFound,
                                   "No rule file " + it->second.ruleFile.string()};
    }
    const auto result = compiler_.compile(identifier, *json);
    if (!result.ok) {
        LogError("Content blocker " + identifier + " refused by WebKit: " + result.error);
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, result.error};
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
