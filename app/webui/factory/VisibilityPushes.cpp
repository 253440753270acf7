/*
 * Builds the function that a module's host calls when its window is shown or hidden: the module's
 * own pushes run first, then the task common to all windows. The functions keep a copy of the
 * dependencies, but the locator in it is a plain pointer and must outlive them.
 */
#include "app/webui/factory/VisibilityPushes.h"

namespace tessiva::webui {

namespace {

std::function<void(bool)> modulePushes(ModuleId module, const VisibilityPushDependencies& d) {
    switch (module) {
        case ModuleId::tray:
            return [d](bool visible) {
                auto& tray = *d.locator->trayCallbackService;
                // Sent before the visibility change, so the page is told the current theme first.
                if (visible) tray.onEffectiveThemeChanged(d.effectiveTheme());
                ui::BoolValue value;
                value.set_value(visible);
                tray.onTrayWindowVisibilityChange(value);
                if (!visible && d.trayHidden) d.mainQueue->async(d.trayHidden);
            };
        case ModuleId::onboarding:
            return [d](bool visible) {
                if (visible) d.locator->onboardingCallbackService->onEffectiveThemeChanged(d.effectiveTheme());
            };
        case ModuleId::settings:
            return [d](bool visible) {
                if (visible) d.locator->settingsCallbackService->onWindowDidBecomeMain(ui::EmptyValue());
            };
        case ModuleId::userrules: return {};
    }
    return {};
}

}  // namespace

std::function<void(bool)> visibilityPushes(ModuleId module, VisibilityPushDependencies d) {
    auto pushes = modulePushes(module, d);
    // Without this task the module's function is returned as it is, possibly empty. With it the
    // result can always be called, even for the user-rules editor, which has no pushes of its own.
    if (!d.windowHidden) return pushes;
    return [pushes = std::move(pushes), d](bool visible) {
        if (pushes) pushes(visible);
        if (!visible) d.mainQueue->async(d.windowHidden);
    };
}

}  // namespace tessiva::webui
