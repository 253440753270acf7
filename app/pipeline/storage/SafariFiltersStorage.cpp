/*
 * Keeps one rule file per blocker and lets a failed update fall back to the file before it. A
 * reset renames each content blocker's file to a ".previous" name, a successful save deletes that
 * copy, and restorePreviousRules renames it back. The caller therefore resets first, then saves
 * each blocker, and restores those whose save failed. The engine's rules text is counted among the
 * stored files but left alone by a reset.
 */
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

std::filesystem::path SafariFiltersStorageImpl::previousRuleFile(SafariBlockerType type) const {
    // The suffix goes after the full name, so "rules.json" becomes "rules.json.previous" in the
    // same folder. The existence checks look for the plain name and so do not count a file set
    // aside.
    return ruleFile(type).string() + ".previous";
}

bool SafariFiltersStorageImpl::saveRules(std::string_view data, SafariBlockerType type) {
    // A failed save returns before the removal below, so the previous file is still there for
    // restorePreviousRules.
    if (!storage_->saveFile(data, std::string(ruleFileName(type)), extensionOf(type))) return false;
    std::error_code ec;
    std::filesystem::remove(previousRuleFile(type), ec);
    return true;
}

void SafariFiltersStorageImpl::resetStorage() {
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        std::error_code ec;
        const auto path = ruleFile(type);
        // Renamed, not deleted: should the new file fail to be written, the blocker gets
        // this one back. A file set aside by a run that never ended stays as it is.
        if (!std::filesystem::exists(path, ec)) {
            LogWarn("Can't remove stored rules: no file at " + path.string());
            continue;
        }
        std::filesystem::rename(path, previousRuleFile(type), ec);
        if (ec) {
            LogWarn("Can't set stored rules aside: " + ec.message());
            // If the rename fails the file is deleted instead, because after a reset the old rules
            // must not pass for current ones; there is then no new copy to restore.
            std::filesystem::remove(path, ec);
            if (ec) LogWarn("Can't remove stored rules: " + ec.message());
        }
    }
}

bool SafariFiltersStorageImpl::restorePreviousRules(SafariBlockerType type) {
    std::error_code ec;
    const auto previous = previousRuleFile(type);
    // No file set aside is an ordinary case and returns false without a log line; a failed rename
    // also returns false but logs an error.
    if (!std::filesystem::exists(previous, ec)) return false;
    std::filesystem::rename(previous, ruleFile(type), ec);
    if (ec) {
        LogError("Can't put back the previous rules of " + std::string(rawValue(type)) + " from " + previous.string() +
                 ": " + ec.message());
        return false;
    }
    return true;
}

}  // namespace tessiva::app
