#pragma once

#include <memory>
#include <string>

#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// The switches every program of the product shares through the application-group
// suite. Reads always see the latest write of any program.
class SharedSettingsStorage {
public:
    virtual ~SharedSettingsStorage() = default;
    virtual bool protectionEnabled() const = 0;
    virtual void setProtectionEnabled(bool) = 0;
    virtual bool launchOnStartup() const = 0;
    virtual void setLaunchOnStartup(bool) = 0;
    virtual bool advancedRules() const = 0;
    virtual void setAdvancedRules(bool) = 0;
    virtual bool showSafariToolbarBadge() const = 0;
    virtual void setShowSafariToolbarBadge(bool) = 0;
    // The suite itself, for writers of other keys (the statistics reset token).
    virtual platform::UserDefaults& sharedUserDefaults() = 0;
    virtual void reset() = 0;
};

inline constexpr const char* kStatisticsResetTokenKey = "statisticsResetToken";

class SharedSettingsStorageImpl final : public SharedSettingsStorage {
public:
    // Opens the group suite; a program that cannot reach the group container stops.
    SharedSettingsStorageImpl();
    explicit SharedSettingsStorageImpl(std::shared_ptr<platform::UserDefaults> suite);

    bool protectionEnabled() const override { return read("protectionEnabled", true); }
    void setProtectionEnabled(bool v) override { write("protectionEnabled", v); }
    bool launchOnStartup() const override { return read("launchOnStartup", false); }
    void setLaunchOnStartup(bool v) override { write("launchOnStartup", v); }
    bool advancedRules() const override { return read("advancedRules", true); }
    void setAdvancedRules(bool v) override { write("advancedRules", v); }
    bool showSafariToolbarBadge() const override { return read("showSafariToolbarBadge", true); }
    void setShowSafariToolbarBadge(bool v) override { write("showSafariToolbarBadge", v); }
    platform::UserDefaults& sharedUserDefaults() override { return *suite_; }
    // Back to the four defaults; keeps the statistics reset token, drops every other key.
    void reset() override;

private:
    bool read(const char* key, bool fallback) const;
    void write(const char* key, bool value);

    std::shared_ptr<platform::UserDefaults> suite_;
};

// The product's one shared log file ("Tessiva-group.log" in the group logs folder) and
// the crash-report folder; computed once per process, creating their folders.
const std::string& logFilePath();
const std::string& crashReportsFolderPath();

}  // namespace tessiva::app
