#pragma once

#include <optional>
#include <string_view>

namespace tessiva::extension::Telemetry {

// The popup's screens and clicks; the main application reports them under their
// wire names.
enum class Screen { main, protectionDisabled, healthCheckAttention, failedEnableProtection };

enum class Action {
    pauseProtectionPopupClick,
    settingPopupClick,
    protectionPopupClick,
    blockElementPopupClick,
    reportIssueClick,
    rateTessivaPopupClick,
    fixItPopupClick,
};

std::string_view name(Screen screen);
std::string_view name(Action action);
// Made from a wire name by exact match; nothing for any other text.
std::optional<Screen> screenNamed(std::string_view wireName);
std::optional<Action> actionNamed(std::string_view wireName);

// A page view (no action) or a click on a screen.
struct Event {
    std::optional<Action> action;
    Screen screen = Screen::main;

    static Event pageView(Screen screen) { return Event{std::nullopt, screen}; }
    static Event click(Action action, Screen screen) { return Event{action, screen}; }
    bool isPageView() const { return !action.has_value(); }

    bool operator==(const Event&) const = default;
};

}  // namespace tessiva::extension::Telemetry
