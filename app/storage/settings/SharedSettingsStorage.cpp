/*
 * Keeps the shared switches in the application-group suite and works out the shared log and
 * crash-report paths. The typed getters and setters go through read and write here, straight to
 * the suite with no cached copy, while reset replaces the suite's stored domain in one call.
 */
#include "app/storage/settings/SharedSettingsStorage.h"

#include "app/storage/folders/FileStorage.h"
#include "app/storage/settings/SettingsValueConversion.h"
#include "app/storage/support/FatalError.h"
#include "app/storage/support/ProductIdentifiers.h"
#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

using platform::PreferenceDictionary;

namespace {

// The catch block has no return value, so it relies on fatalError not coming back.
std::shared_ptr<platform::UserDefaults> openGroupSuite() {
    try {
        return platform::UserDefaults::groupSuite(kGroupSuiteName);
    } catch (const std::exception& e) {
        LogError(fmt::format("Cannot initialize User defaults for group: {}", e.what()));
        fatalError("Cannot initialize User defaults for group");
    }
}

std::shared_ptr<GroupFolderFileServiceImpl> newGroupFolderService() {
    return std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>());
}

}  // namespace

SharedSettingsStorageImpl::SharedSettingsStorageImpl() : suite_(openGroupSuite()) {}

SharedSettingsStorageImpl::SharedSettingsStorageImpl(std::shared_ptr<platform::UserDefaults> suite)
    : suite_(std::move(suite)) {}

// A missing key and a value that does not convert to bool both give the fallback.
bool SharedSettingsStorageImpl::read(const char* key, bool fallback) const {
    if (auto stored = suite_->object(key)) {
        if (auto value = SettingsValueConversion<bool>::read(*stored)) return *value;
    }
    return fallback;
}

void SharedSettingsStorageImpl::write(const char* key, bool value) { suite_->set(key, value); }

void SharedSettingsStorageImpl::reset() {
    // These values must match the fallbacks passed to read in the header, or a reset switch would
    // read differently from one never stored.
    PreferenceDictionary domain{
        {"protectionEnabled", true},
        {"launchOnStartup", false},
        {"advancedRules", true},
        {"showSafariToolbarBadge", true},
    };
    // Taken before the domain is replaced below, which would drop it.
    if (auto token = suite_->stringForKey(kStatisticsResetTokenKey)) domain[kStatisticsResetTokenKey] = *token;
    suite_->setPersistentDomain(domain, suite_->domainName());
}

const std::string& logFilePath() {
    static const std::string path = LogStorage(newGroupFolderService()).fileURL("Tessiva-group", "log").string();
    return path;
}

const std::string& crashReportsFolderPath() {
    static const std::string path = CrashReportStorageImpl(newGroupFolderService()).fileURL("", std::nullopt).string();
    return path;
}

}  // namespace tessiva::app
