/*
 * Translates application events to notification names and back, and posts them through a
 * NotificationCenter. post() wraps an optional payload under one fixed key, where eventPayload()
 * finds it again.
 */
#include "app/core/events/EventBus.h"

#include <array>

namespace tessiva::app {
namespace {
// The order must match AppEvent, since both conversions use the position as the enumerator's
// value.
constexpr std::array<std::string_view, kAppEventCount> kNames{
    "UserFilterChange",
    "SafariExtensionUpdate",
    "AppVersionStatusResolved",
    "ImportStateChange",
    "SettingsPageRequested",
    "TrayPageRequested",
    "LoginItemStateChange",
    "HardwareAccelerationChanged",
    "ProtectionStatusChanged",
    "FiltersUpdateStarted",
    "FiltersRulesUpdated",
    "FilterStatusResolved",
    "FiltersMetadataUpdated",
    "customFilterSubscriptionUrlReceived",
    "FlmFatalError",
    "NetworkStatusChanged",
    "EffectiveThemeChanged",
    "SettingsWindowOpened",
    "URLFilterStatusChanged",
    "URLFilterConfigurationChanged",
    "GnomeWebStateChanged",
};
}  // namespace

std::string_view rawValue(AppEvent event) { return kNames[static_cast<size_t>(event)]; }

// The match is exact, including case; an unknown name gives nothing.
std::optional<AppEvent> appEventFromRawValue(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<AppEvent>(i);
    }
    return std::nullopt;
}

void EventBusImpl::post(AppEvent event, std::optional<std::any> payload) {
    Notification notification{std::string(rawValue(event)), std::nullopt};
    // Without a payload userInfo stays absent, so observers can tell that from an attached value.
    if (payload) notification.userInfo = UserInfo{{std::string(kEventPayloadKey), std::move(*payload)}};
    center_.post(std::move(notification));
}

}  // namespace tessiva::app
