#pragma once

#include <memory>

#include "app/core/lifecycle/AppAlert.h"
#include "app/core/lifecycle/AppLifecycle.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// The parts of other services a reset calls on.
class ServiceSupervisorStopping {
public:
    virtual ~ServiceSupervisorStopping() = default;
    // Marks the supervisor as not started and stops the filters supervisor.
    virtual runtime::Task<void> stop() = 0;
};

class FiltersSupervisorResetting {
public:
    virtual ~FiltersSupervisorResetting() = default;
    // Deletes the filter database folder and the stored blocker rule files; logs its failures.
    virtual runtime::Task<void> reset() = 0;
};

class URLFilterResetService {
public:
    virtual ~URLFilterResetService() = default;
    // Removes the URL-filter configuration, its keychain items and its data. The local
    // traces always go; the answer is the configuration removal's error, or null.
    virtual runtime::Task<std::exception_ptr> reset() = 0;
};

class UserSettingsResetting {
public:
    virtual ~UserSettingsResetting() = default;
    // The user settings go back to their defaults.
    virtual void resetSettings() = 0;
};

// Clears the main application's user-defaults domain back to its defaults.
class UserDefaultsSettingsReset final : public UserSettingsResetting {
public:
    explicit UserDefaultsSettingsReset(std::shared_ptr<platform::UserDefaults> container = platform::UserDefaults::standard())
        : container_(std::move(container)) {}
    void resetSettings() override;

private:
    std::shared_ptr<platform::UserDefaults> container_;
};

class AppResetService {
public:
    virtual ~AppResetService() = default;
    // True when the reset was carried out; false when the user cancelled.
    virtual runtime::Task<bool> resetApp(bool request) = 0;
};

// Returns the application to its first-run state and ends the process (relaunched or
// not, as the user answers). Runs on its own strand; alerts run on the main executor.
class AppResetServiceImpl final : public AppResetService, private runtime::Actor {
public:
    struct Dependencies {
        std::shared_ptr<AppLifecycleService> lifecycle;
        std::shared_ptr<SharedSettingsStorage> sharedStorage;
        std::shared_ptr<FiltersSupervisorResetting> filtersSupervisor;
        std::shared_ptr<UserSettingsResetting> userSettings;
        std::shared_ptr<ServiceSupervisorStopping> serviceSupervisor;
        std::shared_ptr<URLFilterResetService> urlFilterResetService;
        std::shared_ptr<AppAlertPresenter> alerts;
        runtime::Executor mainExecutor;
    };

    explicit AppResetServiceImpl(Dependencies dependencies);

    runtime::Task<bool> resetApp(bool request) override;
    runtime::Task<void> resetAppData();
    runtime::Task<void> processRestart();

private:
    runtime::Task<bool> resetAppIsolated(bool request);
    runtime::Task<void> resetAppDataIsolated();
    runtime::Task<void> processRestartIsolated();

    Dependencies d_;
};

}  // namespace tessiva::app
