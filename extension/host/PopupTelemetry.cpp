/*
 * Maps the popup's screens and actions to their wire names and back. The reverse lookups keep no
 * strings of their own: they run each listed enumerator through name and compare the results. A
 * new enumerator therefore needs both a case in its switch and a place in the list of its lookup.
 */
#include "extension/host/PopupTelemetry.h"

namespace tessiva::extension::Telemetry {

std::string_view name(Screen screen) {
    switch (screen) {
        case Screen::main: return "safari_popup_main";
        case Screen::protectionDisabled: return "safari_popup_protection_disabled";
        case Screen::healthCheckAttention: return "safari_popup_health_check_attention";
        case Screen::failedEnableProtection: return "safari_popup_failed_enable_protection";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast, which then
    // counts as the main screen.
    return "safari_popup_main";
}

std::string_view name(Action action) {
    switch (action) {
        case Action::pauseProtectionPopupClick: return "pause_protection_popup_click";
        case Action::settingPopupClick: return "setting_popup_click";
        case Action::protectionPopupClick: return "protection_popup_click";
        case Action::blockElementPopupClick: return "block_element_popup_click";
        case Action::reportIssueClick: return "report_issue_click";
        case Action::rateTessivaPopupClick: return "rate_tessiva_popup_click";
        case Action::fixItPopupClick: return "fix_it_popup_click";
    }
    return "";
}

std::optional<Screen> screenNamed(std::string_view wireName) {
    for (Screen screen : {Screen::main, Screen::protectionDisabled, Screen::healthCheckAttention,
                          Screen::failedEnableProtection}) {
        if (name(screen) == wireName) return screen;
    }
    return std::nullopt;
}

std::optional<Action> actionNamed(std::string_view wireName) {
    for (Action action : {Action::pauseProtectionPopupClick, Action::settingPopupClick, Action::protectionPopupClick,
                          Action::blockElementPopupClick, Action::reportIssueClick, Action::rateTessivaPopupClick,
                          Action::fixItPopupClick}) {
        // The whole text must match, case included: "fix_it_popup_click" matches the last entry,
        // while "Fix_it_popup_click" matches none and ends in nullopt.
        if (name(action) == wireName) return action;
    }
    return std::nullopt;
}

}  // namespace tessiva::extension::Telemetry
