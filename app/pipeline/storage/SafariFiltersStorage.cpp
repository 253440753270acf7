#include "app/pipeline/storage/SafariFiltersStorage.h"

#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

// The six content blockers' files are JSON; the engine's rules text has no extension.
FileExtension extensionOf(SafariBlockerType type) {
    if (type == SafariBlockerType::advanced) return std::nullopt;
    return std::string("json");
}

}  // namespace

std::filesystem::path SafariFiltersStorageImpl::ruleFile(SafariBlockerType type) const {
    return storage_->fileURL(std::string(ruleFileName(type)), extensionOf(type));
}

std::vector<std::filesystem::path> SafariFiltersStorageImpl::storedRulesFiles() {
    std::vector<std::filesystem::path> files;
    for (auto type : allSafariBlockerTypes()) {
        if (storage_->fileExists(std::string(ruleFileName(type)), extensionOf(type))) files.push_back(ruleFile(type));
    }
    return files;
}

bool SafariFiltersStorageImpl::allRulesFilesExist() {
    for (auto type : allSafariBlockerTypes()) {
        if (!storage_->fileExists(std::string(ruleFileName(type)), extensionOf(type))) return false;
    }
    return true;
}

bool SafariFiltersStorageImpl::saveRules(std::string_view data, SafariBlockerType type) {
    return storage_->saveFile(data, std::string(ruleFileName(type)), extensionOf(type));
}

void SafariFiltersStorageImpl::resetStorage() {
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        std::error_code ec;
        const auto path = ruleFile(type);
        if (!std::filesystem::remove(path, ec)) {
            LogWarn("Can't remove stored rules: " + (ec ? ec.message() : "no file at " + path.string()));
        }
    }
}

}  // namespace tessiva::app
