#pragma once

#include <any>
#include <optional>
#include <string_view>

#include "app/core/events/NotificationCenter.h"

namespace tessiva::app {

// The main application's events; the name is the notification name.
enum class AppEvent {
    userFilterChange,
    safariExtensionUpdate,
    appVersionStatusResolved,
    importStateChange,
    settingsPageRequested,
    trayPageRequested,
    loginItemStateChange,
    hardwareAccelerationChanged,
    protectionStatusChanged,
    filtersUpdateStarted,
    filtersRulesUpdated,
    filterStatusResolved,
    filtersMetadataUpdated,
    customFilterSubscriptionUrlReceived,
    flmFatalError,
    networkStatusChanged,
    effectiveThemeChanged,
    settingsWindowOpened,
    urlFilterStatusChanged,
    urlFilterConfigurationChanged,
    gnomeWebStateChanged,
};

inline constexpr int kAppEventCount = 21;

std::string_view rawValue(AppEvent event);
std::optional<AppEvent> appEventFromRawValue(std::string_view name);

inline constexpr std::string_view kEventPayloadKey = "data";

class EventBus {
public:
    virtual ~EventBus() = default;
    // Posts the event's notification; a payload is attached under "data".
    virtual void post(AppEvent event, std::optional<std::any> payload = std::nullopt) = 0;
};

// A typed front to the notification centre; keeps nothing between posts.
class EventBusImpl final : public EventBus {
public:
    explicit EventBusImpl(NotificationCenter& center = NotificationCenter::defaultCenter()) : center_(center) {}
    void post(AppEvent event, std::optional<std::any> payload = std::nullopt) override;

private:
    NotificationCenter& center_;
};

// The payload of an event notification as T; nothing when it is missing or of another type.
template <class T>
std::optional<T> eventPayload(const Notification& notification) {
    if (!notification.userInfo) return std::nullopt;
    auto it = notification.userInfo->find(std::string(kEventPayloadKey));
    if (it == notification.userInfo->end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
}

}  // namespace tessiva::app
