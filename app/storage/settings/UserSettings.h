/*
 * Declares the main application's settings as an abstract interface and implements it over typed
 * UserDefault members. Getters and setters forward straight to the matching member, which reads or
 * writes the store at once; updateChannel is the exception, as it may also write on read. Callers
 * can depend on the narrow mail-protection view, on the full interface or on the concrete class.
 * Choices such as the theme and the quit option pass through as raw integers, and turning them
 * into enum values is left to the caller.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/settings/UserDefault.h"

namespace tessiva::app {

// A read-only view of the mail flag, for code that needs none of the other settings. It is
// inherited virtually below, so a class that also reaches it by another path still holds a single
// base and a single mailProtection.
class MailProtectionStatusProvider {
public:
    virtual ~MailProtectionStatusProvider() = default;
    virtual bool mailProtection() const = 0;
};

// The seventeen user-facing settings of the main application.
class UserSettingsProtocol : public virtual MailProtectionStatusProvider {
public:
    virtual bool autoFiltersUpdate() const = 0;
    virtual void setAutoFiltersUpdate(bool) = 0;
    // Not const, because the implementation may store a replacement for an empty channel.
    virtual std::string updateChannel() = 0;
    virtual void setUpdateChannel(const std::string&) = 0;
    virtual bool urlFilterIsNew() const = 0;
    virtual void setUrlFilterIsNew(bool) = 0;
    // The matching getter is inherited from MailProtectionStatusProvider.
    virtual void setMailProtection(bool) = 0;
    virtual bool hardwareAcceleration() const = 0;
    virtual void setHardwareAcceleration(bool) = 0;
    // Returned by value: changing the returned list does not touch the store until it is passed to
    // the setter.
    virtual std::vector<int64_t> userConsent() const = 0;
    virtual void setUserConsent(const std::vector<int64_t>&) = 0;
    virtual bool allowTelemetry() const = 0;
    virtual void setAllowTelemetry(bool) = 0;
    virtual bool brakvelExtra() const = 0;
    virtual void setBrakvelExtra(bool) = 0;
    // A raw number with no range check at this level, so a stored 7 comes back as 7.
    virtual int64_t themeOption() const = 0;
    virtual void setThemeOption(int64_t) = 0;
    virtual std::vector<std::string> hiddenStories() const = 0;
    virtual void setHiddenStories(const std::vector<std::string>&) = 0;
    virtual bool languageSpecific() const = 0;
    virtual void setLanguageSpecific(bool) = 0;
    virtual bool reportProblemLabelShown() const = 0;
    virtual void setReportProblemLabelShown(bool) = 0;
    virtual std::string lastError() const = 0;
    virtual void setLastError(const std::string&) = 0;
    // Raw like themeOption; quitOptionFromStored gives it a meaning.
    virtual int64_t quitOption() const = 0;
    virtual void setQuitOption(int64_t) = 0;
    virtual bool showInMenuBar() const = 0;
    virtual void setShowInMenuBar(bool) = 0;
    virtual bool firstRun() const = 0;
    virtual void setFirstRun(bool) = 0;
    virtual bool realTimeFiltersUpdate() const = 0;
    virtual void setRealTimeFiltersUpdate(bool) = 0;
};

using RegisteredDefaults = std::vector<std::pair<std::string, platform::PreferenceValue>>;

// Adds nothing to the protocol; it is the type the settings service holds and UserSettings derives
// from.
class UserSettingsManager : public UserSettingsProtocol {};

// All state lives in the store, so any number of instances see the same values.
class UserSettings final : public UserSettingsManager {
public:
    // The container is shared with whoever else holds it and must not be null. Passing one other
    // than the standard store keeps this instance's reads and writes apart from it.
    explicit UserSettings(std::shared_ptr<platform::UserDefaults> container = platform::UserDefaults::standard());

    // The defaults of the seventeen settings, in registration order.
    static const RegisteredDefaults& registeredDefaults();
    // Takes the list as a parameter, so a caller may register a different set from
    // registeredDefaults.
    static void registerDefaults(const RegisteredDefaults& defaults,
                                 const std::shared_ptr<platform::UserDefaults>& container =
                                     platform::UserDefaults::standard());
    // Clears the main application's whole domain except the channel, the migration
    // mark, the telemetry identifier, the first start date and the data version.
    static void resetToDefaults(const std::shared_ptr<platform::UserDefaults>& container =
                                    platform::UserDefaults::standard());

    // The accessors from here on hold no logic of their own: a missing or unconvertible value
    // gives the default set in the constructor.
    bool autoFiltersUpdate() const override { return autoFiltersUpdate_.get(); }
    void setAutoFiltersUpdate(bool v) override { autoFiltersUpdate_.set(v); }
    // Never empty: an empty stored channel is replaced by "release" on read.
    std::string updateChannel() override;
    // An empty text is accepted and stored as it is; the next updateChannel call turns it into
    // "release".
    void setUpdateChannel(const std::string& v) override { updateChannel_.set(v); }
    bool urlFilterIsNew() const override { return urlFilterIsNew_.get(); }
    void setUrlFilterIsNew(bool v) override { urlFilterIsNew_.set(v); }
    // Implements the getter of the virtual base, so code holding only a
    // MailProtectionStatusProvider sees the value written by setMailProtection.
    bool mailProtection() const override { return mailProtection_.get(); }
    void setMailProtection(bool v) override { mailProtection_.set(v); }
    bool hardwareAcceleration() const override { return hardwareAcceleration_.get(); }
    void setHardwareAcceleration(bool v) override { hardwareAcceleration_.set(v); }
    std::vector<int64_t> userConsent() const override { return userConsent_.get(); }
    void setUserConsent(const std::vector<int64_t>& v) override { userConsent_.set(v); }
    bool allowTelemetry() const override { return allowTelemetry_.get(); }
    void setAllowTelemetry(bool v) override { allowTelemetry_.set(v); }
    bool brakvelExtra() const override { return brakvelExtra_.get(); }
    void setBrakvelExtra(bool v) override { brakvelExtra_.set(v); }
    int64_t themeOption() const override { return themeOption_.get(); }
    // Stores the number unchecked and notifies nobody; UserSettingsServiceImpl::setTheme stores
    // through it and then runs the reaction.
    void setThemeOption(int64_t v) override { themeOption_.set(v); }
    std::vector<std::string> hiddenStories() const override { return hiddenStories_.get(); }
    void setHiddenStories(const std::vector<std::string>& v) override { hiddenStories_.set(v); }
    bool languageSpecific() const override { return languageSpecific_.get(); }
    void setLanguageSpecific(bool v) override { languageSpecific_.set(v); }
    bool reportProblemLabelShown() const override { return reportProblemLabelShown_.get(); }
    void setReportProblemLabelShown(bool v) override { reportProblemLabelShown_.set(v); }
    std::string lastError() const override { return lastError_.get(); }
    void setLastError(const std::string& v) override { lastError_.set(v); }
    int64_t quitOption() const override { return quitOption_.get(); }
    void setQuitOption(int64_t v) override { quitOption_.set(v); }
    bool showInMenuBar() const override { return showInMenuBar_.get(); }
    // Changes the stored flag alone; the icon follows only when the change goes through the
    // settings service.
    void setShowInMenuBar(bool v) override { showInMenuBar_.set(v); }
    bool firstRun() const override { return firstRun_.get(); }
    void setFirstRun(bool v) override { firstRun_.set(v); }
    bool realTimeFiltersUpdate() const override { return realTimeFiltersUpdate_.get(); }
    void setRealTimeFiltersUpdate(bool v) override { realTimeFiltersUpdate_.set(v); }

private:
    // The constructor's initializer list follows this order, which is also the order of
    // construction, so keep the two in step when adding a setting.
    UserDefault<bool> autoFiltersUpdate_;
    // Its own default is empty, and the fallback to "release" lives in updateChannel, so reading
    // this member directly can give an empty text.
    UserDefault<std::string> updateChannel_;
    UserDefault<bool> urlFilterIsNew_;
    UserDefault<bool> mailProtection_;
    UserDefault<bool> hardwareAcceleration_;
    // The element type decides the conversion: a stored value that does not convert to a list of
    // integers reads as the empty list.
    UserDefault<std::vector<int64_t>> userConsent_;
    UserDefault<bool> allowTelemetry_;
    UserDefault<bool> brakvelExtra_;
    // Kept as a plain integer and not as Theme, so an out-of-range number survives in the store.
    UserDefault<int64_t> themeOption_;
    UserDefault<std::vector<std::string>> hiddenStories_;
    UserDefault<bool> languageSpecific_;
    UserDefault<bool> reportProblemLabelShown_;
    UserDefault<std::string> lastError_;
    UserDefault<int64_t> quitOption_;
    UserDefault<bool> showInMenuBar_;
    UserDefault<bool> firstRun_;
    UserDefault<bool> realTimeFiltersUpdate_;
};

// The bundle identifiers of the product's five process kinds, in kind order: main
// application, Safari app extension, login helper, Mail blocker, URL-filter extension.
const std::vector<std::string>& knownBundleIdentifiers();

}  // namespace tessiva::app
