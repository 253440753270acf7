/*
 * Checks the way from an event on the bus to the pushes that the pages receive: which pages, in
 * which order, and what a missing or mistyped payload leads to. The tests post on the fixture's
 * bus and then drain the shared log, so a comparison sees only what was pushed since the last
 * drain. URL-filter changes show only after the clock has moved and the queued work has run, while
 * the other events are expected as soon as post() returns. The last two tests take away the
 * coordinator or the attached pages and expect the pages to hear nothing.
 */
#include <gtest/gtest.h>

#include <any>

#include "app/webui/coordinator/tests/CoordinatorFixture.h"
#include "app/webui/rpc/Base64.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::webui {
namespace {

using app::AppEvent;
using Pushes = std::vector<std::string>;

// One post and the exact pushes it must cause, in order. An absent payload means an event posted
// without a value, and an empty list means that nothing may be pushed at once.
struct Row {
    AppEvent event;
    std::optional<std::any> payload;
    Pushes expected;
};

// Sets the type, the kind and the phase and leaves the rest value-initialised. Kind and phase are
// parameters because together they decide whether the update is pushed.
app::SafariExtensionUpdate blockerUpdate(app::SafariExtensionActivity::Kind kind,
                                         app::SafariExtensionActivity::ProcessPhase phase) {
    app::SafariExtensionUpdate update{};
    update.state.type = app::SafariBlockerType::privacy;
    update.activity = {kind, phase};
    return update;
}

TEST(CallbackCoordinator, EachEventReachesItsPagesInOrder) {
    testing::CoordinatorFixture f;
    // Held though no method is called on it: its lifetime is what links the bus to the pages.
    auto coordinator = f.makeCoordinator();
    flm::FiltersUpdateResult result;
    result.updatedList.push_back(flm::FilterInfo{.filterId = 2});
    using Kind = app::SafariExtensionActivity::Kind;
    using Phase = app::SafariExtensionActivity::ProcessPhase;
    // Of the four pairs of kind and phase, only the start of a conversion and the end of a reload
    // are pushed; the other two rows expect nothing. The theme goes to four pages, and the editor
    // hears it through a SettingsCallbackService of its own, hence that name after "userrules".
    // All rows share one coordinator, so a stray late push from one row would fail the next.
    const std::vector<Row> rows = {
        {AppEvent::filterStatusResolved, std::any(result), {"tray TrayCallbackService.OnFilterStatusResolved"}},
        {AppEvent::appVersionStatusResolved, std::any(true),
         {"tray TrayCallbackService.OnApplicationVersionStatusResolved",
          "settings SettingsCallbackService.OnApplicationVersionStatusResolved"}},
        {AppEvent::loginItemStateChange, std::any(false),
         {"tray TrayCallbackService.OnLoginItemStateChange", "settings SettingsCallbackService.OnLoginItemStateChange"}},
        {AppEvent::safariExtensionUpdate, std::any(blockerUpdate(Kind::conversion, Phase::start)),
         {"tray TrayCallbackService.OnSafariExtensionUpdate", "settings SettingsCallbackService.OnSafariExtensionUpdate"}},
        {AppEvent::safariExtensionUpdate, std::any(blockerUpdate(Kind::reload, Phase::end)),
         {"tray TrayCallbackService.OnSafariExtensionUpdate", "settings SettingsCallbackService.OnSafariExtensionUpdate"}},
        {AppEvent::safariExtensionUpdate, std::any(blockerUpdate(Kind::conversion, Phase::end)), {}},
        {AppEvent::safariExtensionUpdate, std::any(blockerUpdate(Kind::reload, Phase::start)), {}},
        {AppEvent::effectiveThemeChanged, std::any(app::Theme::dark),
         {"tray TrayCallbackService.OnEffectiveThemeChanged", "settings SettingsCallbackService.OnEffectiveThemeChanged",
          "onboarding OnboardingCallbackService.OnEffectiveThemeChanged",
          "userrules SettingsCallbackService.OnEffectiveThemeChanged"}},
        {AppEvent::trayPageRequested, std::any(std::string("tray_updates")), {"tray TrayCallbackService.OnTrayPageRequested"}},
        {AppEvent::settingsPageRequested, std::any(std::string("filters")),
         {"settings SettingsCallbackService.OnSettingsPageRequested"}},
        {AppEvent::settingsWindowOpened, std::nullopt, {"settings SettingsCallbackService.OnSettingsWindowOpened"}},
        {AppEvent::importStateChange, std::any(app::ImportStatusDTO{true, {1, 2}}),
         {"settings SettingsCallbackService.OnImportStateChange"}},
        {AppEvent::userFilterChange, std::any(std::vector<flm::FilterRule>{{"||ads.example^", true}}),
         {"settings UserRulesCallbackService.onUserFilterChange", "userrules UserRulesCallbackService.onUserFilterChange"}},
        {AppEvent::filtersRulesUpdated, std::nullopt, {"settings FiltersCallbackService.OnFiltersUpdate"}},
        {AppEvent::filtersMetadataUpdated, std::any(app::FiltersIndexRef(std::make_shared<app::FiltersIndexImpl>(std::vector<flm::FilterInfo>{}, std::vector<flm::FilterTag>{}, std::vector<flm::FilterGroup>{}, 0))),
         {"settings FiltersCallbackService.OnFiltersIndexUpdate"}},
        {AppEvent::customFilterSubscriptionUrlReceived, std::any(std::string("https://lists.example/a.txt")),
         {"settings FiltersCallbackService.OnCustomFiltersSubscribe"}},
        {AppEvent::hardwareAccelerationChanged, std::any(true),
         {"settings SettingsCallbackService.OnHardwareAccelerationChange"}},
        {AppEvent::protectionStatusChanged, std::any(true), {"settings SettingsCallbackService.OnProtectionStatusChanged"}},
        {AppEvent::gnomeWebStateChanged, std::nullopt,
         {"settings SettingsCallbackService.OnGnomeWebStateChanged", "onboarding OnboardingCallbackService.OnGnomeWebStateChanged"}},
        // Debounced: nothing at once.
        {AppEvent::urlFilterStatusChanged, std::nullopt, {}},
        {AppEvent::urlFilterConfigurationChanged, std::nullopt, {}},
    };
    for (const auto& row : rows) {
        f.bus->post(row.event, row.payload);
        // Neither the clock nor the I/O context is run between the post and this check, so the
        // pushes must have happened inside post(). For the two debounced rows this proves only
        // that nothing comes early.
        EXPECT_EQ(f.takePushes(), row.expected) << app::rawValue(row.event);
    }
}

// A payload must have exactly the expected type, as std::any converts nothing: the string "true"
// and the integer 1 are not a bool, int64_t(2) is not a theme, and a single rule is not a list of
// rules. The null index reference has the right type but no index to send, and must be dropped
// too.
TEST(CallbackCoordinator, MissingOrMistypedValuesPushNothing) {
    testing::CoordinatorFixture f;
    auto coordinator = f.makeCoordinator();
    // A finished reload is a pair that does get pushed, so when its state is posted alone, the
    // missing activity is the reason for the silence.
    auto update = blockerUpdate(app::SafariExtensionActivity::Kind::reload, app::SafariExtensionActivity::ProcessPhase::end);
    const std::vector<std::pair<AppEvent, std::optional<std::any>>> posts = {
        {AppEvent::appVersionStatusResolved, std::nullopt},
        {AppEvent::appVersionStatusResolved, std::any(std::string("true"))},
        {AppEvent::trayPageRequested, std::any(42)},
        {AppEvent::settingsPageRequested, std::nullopt},
        {AppEvent::safariExtensionUpdate, std::any(update.state)},  // a state without its activity
        {AppEvent::effectiveThemeChanged, std::any(int64_t(2))},
        {AppEvent::userFilterChange, std::any(flm::FilterRule{"a", true})},
        {AppEvent::importStateChange, std::any(true)},
        {AppEvent::filtersMetadataUpdated, std::any(app::FiltersIndexRef())},
        {AppEvent::protectionStatusChanged, std::any(1)},
    };
    for (const auto& [event, payload] : posts) {
        f.bus->post(event, payload);
        EXPECT_EQ(f.takePushes(), Pushes{}) << app::rawValue(event);
    }
}

// Here a bad payload does not silence the event, unlike those in the test above: the tray gets a
// status with the error flag set and no entries.
TEST(CallbackCoordinator, FilterStatusWithoutValueStillTellsTheTray) {
    testing::CoordinatorFixture f;
    auto coordinator = f.makeCoordinator();
    // Two rounds: no payload at all, then an int where a filter update result belongs.
    for (std::optional<std::any> payload : {std::optional<std::any>(), std::optional<std::any>(std::any(7))}) {
        f.bus->post(AppEvent::filterStatusResolved, payload);
        ASSERT_EQ(f.takePushes(), Pushes{"tray TrayCallbackService.OnFilterStatusResolved"});
        ui::FiltersStatus status;
        // The recorded text is base64 over the serialised message. The assertion above has shown
        // that this round made a push, so back() exists and belongs to this round.
        ASSERT_TRUE(status.ParseFromString(*base64Decode(f.tray->bytes.back())));
        EXPECT_TRUE(status.error());
        EXPECT_EQ(status.status_size(), 0);
    }
}

// The first request comes at 0 ms and the second at 100 ms, which starts the 500 ms quiet period
// again. At 599 ms only 499 ms have passed since the second request, so nothing may show; at 600
// ms the single delivery is due.
TEST(CallbackCoordinator, ABurstOfURLFilterChangesGivesOneDeliveryOfTheLastState) {
    tessiva::testing::ScopedLogCapture log;
    testing::CoordinatorFixture f;
    auto coordinator = f.makeCoordinator();
    f.bus->post(AppEvent::urlFilterStatusChanged);
    f.clock->advance(std::chrono::milliseconds(100));
    f.bus->post(AppEvent::urlFilterConfigurationChanged);
    f.clock->advance(std::chrono::milliseconds(499));
    f.runQueued();
    EXPECT_EQ(f.takePushes(), Pushes{}) << "still within the quiet period of the second request";
    f.clock->advance(std::chrono::milliseconds(1));
    f.runQueued();
    EXPECT_EQ(f.takePushes(), Pushes{"settings SettingsCallbackService.OnURLFilterStateChanged"});
    // One assembly for two requests shows that the first request was given up before any work was
    // done, not that its result was thrown away later. Being number 1, the assembly also gives
    // userIntentEnabled=true in the log line below.
    EXPECT_EQ(f.assemblies, 1);
    EXPECT_TRUE(log.contains(
        "URLFilter state push: enabled=true, status=error, protectionLevel=essential, userIntentEnabled=true"));
}

TEST(CallbackCoordinator, PostsAfterReleaseReachNothing) {
    testing::CoordinatorFixture f;
    auto coordinator = f.makeCoordinator();
    // Leaves a delayed request pending when the coordinator goes, so the release has a timer to
    // deal with as well as the bus subscriptions.
    f.bus->post(AppEvent::urlFilterStatusChanged);
    coordinator.reset();
    f.bus->post(AppEvent::protectionStatusChanged, std::any(true));
    f.bus->post(AppEvent::effectiveThemeChanged, std::any(app::Theme::light));
    // One second is well past the 500 ms quiet period, so a request that outlived the coordinator
    // would show up in the assembly count.
    f.clock->advance(std::chrono::seconds(1));
    f.runQueued();
    EXPECT_EQ(f.takePushes(), Pushes{});
    EXPECT_EQ(f.assemblies, 0);
}

TEST(CallbackCoordinator, PushesWithoutAPageAreDropped) {
    testing::CoordinatorFixture f;
    // Declared before the coordinator, which gets its address, so that it is destroyed after it.
    WKWebViewAppLocator fresh;  // nothing attached
    // Filled by hand because makeCoordinator() would hand over the fixture's locator, whose
    // services are attached. The assembly function is left out, as no URL-filter event is posted
    // here.
    WebViewCallbackCoordinator::Dependencies d;
    d.eventBus = f.bus;
    d.center = &f.center;
    d.locator = &fresh;
    d.builders = testing::testBuilders();
    d.clock = f.clock;
    d.executor = f.io.get_executor();
    testing::BridgeLogCapture bridgeLog;
    WebViewCallbackCoordinator coordinator(std::move(d));
    f.bus->post(AppEvent::protectionStatusChanged, std::any(true));
    // Compares the whole list, so exactly one message is allowed: a protection change is sent to
    // the settings service and to no other.
    EXPECT_EQ(bridgeLog.texts(),
              std::vector<std::string>{"SettingsCallbackService.OnProtectionStatusChanged: bridge is nil — callback dropped"});
    // The fixture's pages hang on its own locator, so they must stay silent even though the event
    // went over the fixture's bus.
    EXPECT_EQ(f.takePushes(), Pushes{});
}

}  // namespace
}  // namespace tessiva::webui
