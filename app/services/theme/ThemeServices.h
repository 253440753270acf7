#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app::services {

// The light or dark look the pages draw now.
class ThemeServiceImpl final : public ui::ThemeService {
public:
    ThemeServiceImpl(std::shared_ptr<UserSettingsManager> userSettings, std::function<bool()> systemIsDark);

    void getEffectiveTheme(const ui::EmptyValue&, ReplyCallback<ui::EffectiveThemeValue> reply) override;

private:
    std::shared_ptr<UserSettingsManager> userSettings_;
    std::function<bool()> systemIsDark_;
};

struct OnboardingServiceDependencies {
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<UserSettingsManager> userSettings;
    std::shared_ptr<ProtectionService> protectionService;
    std::shared_ptr<StatusBarItemController> statusBarItemController;
    std::function<std::string()> systemLanguage;
    runtime::Executor mainExecutor;
};

// Ends the first run when onboarding is done.
class OnboardingServiceImpl final : public ui::OnboardingService {
public:
    explicit OnboardingServiceImpl(OnboardingServiceDependencies dependencies);

    void onboardingDidComplete(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void getSystemLanguage(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) override;

private:
    runtime::Task<ui::EmptyValue> complete();

    OnboardingServiceDependencies deps_;
};

struct SystemServiceDependencies {
    std::shared_ptr<AppWindows> windows;  // empty until the tray window exists
    std::shared_ptr<EventBus> eventBus;
    runtime::Executor mainExecutor;
};

// Pages of the settings or tray window on request.
class SystemServiceImpl final : public ui::SystemService {
public:
    explicit SystemServiceImpl(SystemServiceDependencies dependencies);

    void requestOpenSettingsPage(const ui::StringValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    // The desktop has no page of login items to open: logged and answered.
    void openLoginItemsSettings(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;

private:
    runtime::Task<ui::EmptyValue> openPage(std::string page);

    SystemServiceDependencies deps_;
};

}  // namespace tessiva::app::services
