/*
 * Translates modules to their raw names and back, and builds each module's window settings.
 * forModule() starts from the defaults in ModuleWindowConfiguration and sets what differs, so a
 * field left out of a case keeps its default, such as windowKind being an ordinary window for all
 * but the tray.
 */
#include "app/webui/host/core/HostModules.h"

#include "app/storage/strings/LocalizedStrings.h"

namespace tessiva::webui {

std::string_view rawValue(ModuleId module) {
    switch (module) {
        case ModuleId::tray: return "tray";
        case ModuleId::settings: return "settings";
        case ModuleId::onboarding: return "onboarding";
        case ModuleId::userrules: return "userrules";
    }
    // Reached just for a value outside the enum. The switch has no default, so compilers can warn
    // when a new module lacks a case.
    return "settings";
}

std::optional<ModuleId> moduleFromRaw(std::string_view raw) {
    // A new module must be added to this list by hand, or its name will not be recognised. "Tray"
    // and an empty text give no module.
    for (ModuleId m : {ModuleId::tray, ModuleId::settings, ModuleId::onboarding, ModuleId::userrules})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

ModuleWindowConfiguration ModuleWindowConfiguration::forModule(ModuleId module) {
    ModuleWindowConfiguration c;
    switch (module) {
        case ModuleId::tray:
            c.windowKind = WindowKind::panel;
            // 32768 + 128 + 1.
            c.styleMask = 32897;  // titled, non-activating panel, full-size content
            c.accessibilityTitle = app::localized::windowAccessibilityTitleTray();
            // Shown by window managers and task switchers where the panel is a window.
            c.title = "Tessiva";
            c.level = 25;
            c.isMovable = false;
            c.collectionBehavior = 258;
            c.titleVisible = false;
            c.titlebarAppearsTransparent = true;
            c.vibrancyMaterial = "popover";
            c.isTransparent = true;
            c.cornerRadius = 10;
            c.contentFrame = {100, 100, 360, 582};
            break;
        case ModuleId::settings:
            c.styleMask = kTitled | kClosable | kMiniaturizable | kResizable;
            c.title = "Tessiva";
            c.accessibilityTitle = app::localized::windowAccessibilityTitleSettings();
            c.frameAutosaveKey = "Tessiva.SettingsApp";
            c.contentFrame = {500, 100, 800, 640};
            c.contentMinSize = Size{800, 640};
            c.centerOnScreen = true;
            break;
        case ModuleId::onboarding:
            // No resizable bit, and no autosave key either, so the host neither restores nor saves
            // this window's frame.
            c.styleMask = kTitled | kClosable;
            c.title = "Tessiva";
            c.accessibilityTitle = app::localized::windowAccessibilityTitleOnboarding();
            c.contentFrame = {0, 0, 800, 640};
            c.centerOnScreen = true;
            break;
        case ModuleId::userrules:
            c.styleMask = kTitled | kClosable | kMiniaturizable | kResizable;
            c.title = "Tessiva";
            c.accessibilityTitle = app::localized::userRulesEditorTitle();
            c.frameAutosaveKey = "Tessiva.UserRulesEditor";
            c.contentFrame = {0, 0, 800, 670};
            break;
    }
    return c;
}

}  // namespace tessiva::webui
