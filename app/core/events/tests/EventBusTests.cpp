/*
 * Checks two contracts of the event layer: the text name of each AppEvent, and what an observer
 * sees when EventBusImpl posts. The name test walks a fixed table in both directions. The bus
 * tests register with the NotificationCenter under the literal text name, post through the bus by
 * enumerator, and read the value back with eventPayload, so a wrong name shows up as a missing
 * delivery. Delivery happens inside post, which lets the checks follow the call without waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/core/events/EventBus.h"

namespace tessiva::app {
namespace {

TEST(AppEventTest, NamesAreExactAndRoundTrip) {
    // The names are spelled out here rather than derived, because observers subscribe by this
    // text. One of them, customFilterSubscriptionUrlReceived, begins in lower case, and two begin
    // with "URL", so no rule turns an enumerator into its name.
    const std::vector<std::pair<AppEvent, std::string_view>> table{
        {AppEvent::userFilterChange, "UserFilterChange"},
        {AppEvent::safariExtensionUpdate, "SafariExtensionUpdate"},
        {AppEvent::appVersionStatusResolved, "AppVersionStatusResolved"},
        {AppEvent::importStateChange, "ImportStateChange"},
        {AppEvent::settingsPageRequested, "SettingsPageRequested"},
        {AppEvent::trayPageRequested, "TrayPageRequested"},
        {AppEvent::loginItemStateChange, "LoginItemStateChange"},
        {AppEvent::hardwareAccelerationChanged, "HardwareAccelerationChanged"},
        {AppEvent::protectionStatusChanged, "ProtectionStatusChanged"},
        {AppEvent::filtersUpdateStarted, "FiltersUpdateStarted"},
        {AppEvent::filtersRulesUpdated, "FiltersRulesUpdated"},
        {AppEvent::filterStatusResolved, "FilterStatusResolved"},
        {AppEvent::filtersMetadataUpdated, "FiltersMetadataUpdated"},
        {AppEvent::customFilterSubscriptionUrlReceived, "customFilterSubscriptionUrlReceived"},
        {AppEvent::flmFatalError, "FlmFatalError"},
        {AppEvent::networkStatusChanged, "NetworkStatusChanged"},
        {AppEvent::effectiveThemeChanged, "EffectiveThemeChanged"},
        {AppEvent::settingsWindowOpened, "SettingsWindowOpened"},
        {AppEvent::urlFilterStatusChanged, "URLFilterStatusChanged"},
        {AppEvent::urlFilterConfigurationChanged, "URLFilterConfigurationChanged"},
        {AppEvent::gnomeWebStateChanged, "GnomeWebStateChanged"},
    };
    // Ties the table to the enumeration: a new event raises the count and fails here until it gets
    // a row.
    ASSERT_EQ(table.size(), static_cast<size_t>(kAppEventCount));
    for (const auto& [event, name] : table) {
        EXPECT_EQ(rawValue(event), name);
        EXPECT_EQ(appEventFromRawValue(name), event);
    }
    // The lookup is exact about case. The event's name is "NetworkStatusChanged", so the
    // enumerator's own spelling finds nothing.
    EXPECT_EQ(appEventFromRawValue("networkStatusChanged"), std::nullopt);
}

TEST(EventBusTest, PayloadIsWrappedUnderDataAndDeliveredOnThePostingThread) {
    NotificationCenter center;
    EventBusImpl bus(center);
    std::optional<Notification> seen;
    std::thread::id deliveredOn;
    // Declared after the variables its callback refers to, so the registration is destroyed first
    // and the callback can't outlive them.
    ObserverRegistration reg(center, center.addObserver("NetworkStatusChanged", [&](const Notification& n) {
                                 seen = n;
                                 deliveredOn = std::this_thread::get_id();
                             }));
    std::thread poster([&] { bus.post(AppEvent::networkStatusChanged, true); });
    // Must be read before join, since a joined std::thread no longer reports the id it had.
    const auto posterId = poster.get_id();
    // The join orders the poster's writes before the reads below, so seen and deliveredOn need no
    // lock.
    poster.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(deliveredOn, posterId);
    ASSERT_TRUE(seen->userInfo);
    ASSERT_EQ(seen->userInfo->size(), 1u);
    EXPECT_EQ(eventPayload<bool>(*seen), true);
    EXPECT_EQ(eventPayload<std::string>(*seen), std::nullopt);  // another type counts as no payload
}

TEST(EventBusTest, NoPayloadMeansNoUserInfoAtAll) {
    NotificationCenter center;
    EventBusImpl bus(center);
    std::optional<Notification> seen;
    ObserverRegistration reg(center,
                             center.addObserver("FiltersRulesUpdated", [&](const Notification& n) { seen = n; }));
    bus.post(AppEvent::filtersRulesUpdated);
    ASSERT_TRUE(seen);
    // An event without a payload has no map at all, not an empty one, and eventPayload has to cope
    // with that absence.
    EXPECT_FALSE(seen->userInfo.has_value());
    EXPECT_EQ(eventPayload<bool>(*seen), std::nullopt);
}

TEST(EventBusTest, LateObserversSeeNothingAndRemovedObserversStopHearing) {
    NotificationCenter center;
    EventBusImpl bus(center);
    bus.post(AppEvent::settingsPageRequested, std::string("general"));  // nobody listens: no effect
    int calls = 0;
    {
        ObserverRegistration reg(center, center.addObserver("SettingsPageRequested", [&](const Notification& n) {
                                     // The earlier post carried "general", so a replay to this
                                     // late observer would fail here as well as in the count.
                                     EXPECT_EQ(eventPayload<std::string>(n), "filters");
                                     ++calls;
                                 }));
        EXPECT_EQ(calls, 0);
        bus.post(AppEvent::settingsPageRequested, std::string("filters"));
    }
    // The registration's scope has ended, so this post must leave the count at 1.
    bus.post(AppEvent::settingsPageRequested, std::string("filters"));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tessiva::app
