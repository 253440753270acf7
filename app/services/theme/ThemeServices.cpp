/*
 * Answers the pages' requests about the theme, the end of onboarding and the opening of pages.
 * Quick answers are sent before the method returns; work that has to wait runs as a task started
 * through replyFromTask on the main executor. Those tasks use the service through a plain this, so
 * it has to outlive them.
 */
#include "app/services/theme/ThemeServices.h"

#include "app/services/common/ReplyMappers.h"

namespace tessiva::app::services {

ThemeServiceImpl::ThemeServiceImpl(std::shared_ptr<UserSettingsManager> userSettings,
                                   std::function<bool()> systemIsDark)
    : userSettings_(std::move(userSettings)), systemIsDark_(std::move(systemIsDark)) {}

void ThemeServiceImpl::getEffectiveTheme(const ui::EmptyValue&, ReplyCallback<ui::EffectiveThemeValue> reply) {
    const Theme theme = normalizedTheme(userSettings_->themeOption());
    // The system is asked only when the chosen theme is "system"; for a fixed theme the && stops
    // first and passes false.
    reply(effectiveTheme(theme, theme == Theme::system && systemIsDark_()));
}

OnboardingServiceImpl::OnboardingServiceImpl(OnboardingServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void OnboardingServiceImpl::onboardingDidComplete(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "onboardingDidComplete(_:_:)", std::move(reply),
                                  [this] { return complete(); });
}

void OnboardingServiceImpl::getSystemLanguage(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) {
    ui::StringValue language;
    language.set_value(deps_.systemLanguage());
    reply(language);
}

// The first-run flag is cleared before the first wait, so it stays cleared even if starting
// protection throws. The icon is updated after protection has started, and the settings window
// comes last, so an exception in either awaited step leaves it unopened.
runtime::Task<ui::EmptyValue> OnboardingServiceImpl::complete() {
    deps_.windows->destroy(webui::ModuleId::onboarding);
    deps_.userSettings->setFirstRun(false);
    co_await deps_.protectionService->startProtectionIfEnabled();
    co_await deps_.statusBarItemController->updateStatusBarIcon();
    deps_.windows->show(webui::ModuleId::settings);
    co_return ui::EmptyValue{};
}

SystemServiceImpl::SystemServiceImpl(SystemServiceDependencies dependencies) : deps_(std::move(dependencies)) {}

void SystemServiceImpl::requestOpenSettingsPage(const ui::StringValue& request, ReplyCallback<ui::EmptyValue> reply) {
    // The page name is copied into the lambda because the request is only a reference and may be
    // gone when the task runs.
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "requestOpenSettingsPage(_:_:)", std::move(reply),
                                  [this, page = request.value()] { return openPage(page); });
}

void SystemServiceImpl::openLoginItemsSettings(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    LogInfo("SystemService: this desktop has no login-items settings page to open");
    reply(ui::EmptyValue{});
}

// Only "tray_updates" leads to the tray; other names, even an empty one, are posted unchanged for
// the settings window.
runtime::Task<ui::EmptyValue> SystemServiceImpl::openPage(std::string page) {
    if (page == "tray_updates") {
        // Without a window the request is still answered, but no event is posted.
        if (!deps_.windows) {
            LogError("SystemService: tray window controller not set, tray show skipped");
            co_return ui::EmptyValue{};
        }
        // The event is posted after the window has been shown, so the page switch follows the
        // opening.
        co_await deps_.windows->showTrayWindow();
        deps_.eventBus->post(AppEvent::trayPageRequested, std::any(std::string("updates")));
        co_return ui::EmptyValue{};
    }
    deps_.eventBus->post(AppEvent::settingsPageRequested, std::any(page));
    co_return ui::EmptyValue{};
}

}  // namespace tessiva::app::services
