#pragma once

#include <memory>

#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::webui {

// The callback services of the web applications, each made once: the coordinator pushes
// through the same instances that the host factory attaches to the pages. The user-rules
// editor has second instances of its own, so the settings page and the editor are told
// apart.
class WKWebViewAppLocator {
public:
    // The process's one locator.
    static WKWebViewAppLocator& shared();

    const std::shared_ptr<ui::TrayCallbackService> trayCallbackService = std::make_shared<ui::TrayCallbackService>();
    const std::shared_ptr<ui::SettingsCallbackService> settingsCallbackService =
        std::make_shared<ui::SettingsCallbackService>();
    const std::shared_ptr<ui::OnboardingCallbackService> onboardingCallbackService =
        std::make_shared<ui::OnboardingCallbackService>();
    const std::shared_ptr<ui::UserRulesCallbackService> userRulesCallbackService =
        std::make_shared<ui::UserRulesCallbackService>();
    const std::shared_ptr<ui::FiltersCallbackService> filtersCallbackService =
        std::make_shared<ui::FiltersCallbackService>();
    const std::shared_ptr<ui::UserRulesCallbackService> userRulesEditorCallbackService =
        std::make_shared<ui::UserRulesCallbackService>();
    const std::shared_ptr<ui::SettingsCallbackService> settingsEditorCallbackService =
        std::make_shared<ui::SettingsCallbackService>();
};

}  // namespace tessiva::webui
