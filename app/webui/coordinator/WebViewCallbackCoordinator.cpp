/*
 * Observes application events and turns each into pushes on the callback services of the pages
 * concerned. An observer locks the shared Pushes object and calls its handle, which reads the
 * payload, converts it through the builders and pushes before the post returns. URL-filter events
 * take a longer path: they only ask the scheduler for a push, and the freshly assembled state
 * comes back later through deliverURLFilterState. The coordinator owns both Pushes and the
 * scheduler, while these refer to each other weakly, so everything must be wired before observing
 * starts.
 */
#include "app/webui/coordinator/WebViewCallbackCoordinator.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

using app::AppEvent;
using app::eventPayload;

// Used for the log line only. There is no default case, so a compiler can warn about a new
// enumerator; a value outside the enumeration falls through to "error".
std::string_view statusName(app::URLFilterUIStatus status) {
    switch (status) {
        case app::URLFilterUIStatus::error: return "error";
        case app::URLFilterUIStatus::dnsError: return "dnsError";
        case app::URLFilterUIStatus::loading: return "loading";
        case app::URLFilterUIStatus::running: return "running";
    }
    return "error";
}

std::string_view levelName(app::URLFilterProtectionLevel level) {
    switch (level) {
        case app::URLFilterProtectionLevel::essential: return "essential";
        case app::URLFilterProtectionLevel::safe: return "safe";
        case app::URLFilterProtectionLevel::family: return "family";
    }
    return "essential";
}

ui::BoolValue boolValue(bool value) {
    ui::BoolValue message;
    message.set_value(value);
    return message;
}

ui::StringValue stringValue(const std::string& value) {
    ui::StringValue message;
    message.set_value(value);
    return message;
}

// Only the start of a conversion and the end of a reload change what the pages show.
bool announcesBlockerState(const app::SafariExtensionActivity& activity) {
    using Kind = app::SafariExtensionActivity::Kind;
    using Phase = app::SafariExtensionActivity::ProcessPhase;
    // The end of a conversion and the start of a reload both give false, so a conversion followed
    // by a reload is announced twice rather than four times.
    return (activity.kind == Kind::conversion && activity.phase == Phase::start) ||
           (activity.kind == Kind::reload && activity.phase == Phase::end);
}

}  // namespace

// What the handlers use; held by the observers through a weak reference, so an event
// posted on another thread while the coordinator goes away finds nothing.
struct WebViewCallbackCoordinator::Pushes {
    std::shared_ptr<ui::TrayCallbackService> tray;
    std::shared_ptr<ui::SettingsCallbackService> settings;
    std::shared_ptr<ui::OnboardingCallbackService> onboarding;
    std::shared_ptr<ui::UserRulesCallbackService> userRules;
    std::shared_ptr<ui::FiltersCallbackService> filters;
    // Separate instances from userRules and settings above, so an event meant for the editor as
    // well has to be pushed to them explicitly.
    std::shared_ptr<ui::UserRulesCallbackService> userRulesEditor;
    std::shared_ptr<ui::SettingsCallbackService> settingsEditor;
    CallbackMessageBuilders builders;
    // Weak because the coordinator owns the scheduler. Once that is released, lock() gives null
    // and a URL-filter event is ignored.
    std::weak_ptr<URLFilterStatePushScheduler> scheduler;

    // Runs on the posting thread. An event whose payload cannot be read as the expected type is
    // dropped without a push, except filterStatusResolved, which then reports an error. Events
    // pushed with an EmptyValue do not look at their payload at all.
    void handle(AppEvent event, const app::Notification& n) {
        switch (event) {
            case AppEvent::filterStatusResolved: {
                // Still told when the value is unusable: the tray stops waiting for the update.
                ui::FiltersStatus status;
                if (auto result = eventPayload<flm::FiltersUpdateResult>(n))
                    status = builders.filtersStatus(*result);
                else
                    status.set_error(true);
                tray->onFilterStatusResolved(status);
                return;
            }
            case AppEvent::appVersionStatusResolved:
                if (auto v = eventPayload<bool>(n)) {
                    tray->onApplicationVersionStatusResolved(boolValue(*v));
                    settings->onApplicationVersionStatusResolved(boolValue(*v));
                }
                return;
            case AppEvent::loginItemStateChange:
                if (auto v = eventPayload<bool>(n)) {
                    tray->onLoginItemStateChange(boolValue(*v));
                    settings->onLoginItemStateChange(boolValue(*v));
                }
                return;
            case AppEvent::safariExtensionUpdate:
                // The activity is tested before the builder runs, so steps that are not announced
                // cost no conversion.
                if (auto update = eventPayload<app::SafariExtensionUpdate>(n);
                    update && announcesBlockerState(update->activity)) {
                    auto message = builders.safariExtensionUpdate(update->state);
                    tray->onSafariExtensionUpdate(message);
                    settings->onSafariExtensionUpdate(message);
                }
                return;
            case AppEvent::effectiveThemeChanged:
                if (auto theme = eventPayload<app::Theme>(n)) {
                    // Converted once, and the same message goes to four services. The user-rules
                    // services are not among them; the editor hears of the theme through
                    // settingsEditor.
                    auto message = builders.effectiveTheme(*theme);
                    tray->onEffectiveThemeChanged(message);
                    settings->onEffectiveThemeChanged(message);
                    onboarding->onEffectiveThemeChanged(message);
                    settingsEditor->onEffectiveThemeChanged(message);
                }
                return;
            case AppEvent::trayPageRequested:
                if (auto page = eventPayload<std::string>(n)) tray->onTrayPageRequested(stringValue(*page));
                return;
            case AppEvent::settingsPageRequested:
                if (auto page = eventPayload<std::string>(n)) settings->onSettingsPageRequested(stringValue(*page));
                return;
            case AppEvent::settingsWindowOpened: settings->onSettingsWindowOpened(ui::EmptyValue()); return;
            case AppEvent::importStateChange:
                if (auto status = eventPayload<app::ImportStatusDTO>(n))
                    settings->onImportStateChange(builders.importStatus(*status));
                return;
            case AppEvent::userFilterChange:
                if (auto rules = eventPayload<std::vector<flm::FilterRule>>(n)) {
                    ui::UserRulesCallbackState state;
                    // The builder returns a vector of its own, which lives until the loop ends, so
                    // its rules can be moved out without touching the event's payload.
                    for (auto& rule : builders.userRules(*rules)) *state.add_rules() = std::move(rule);
                    userRules->onUserFilterChange(state);
                    userRulesEditor->onUserFilterChange(state);
                }
                return;
            case AppEvent::filtersRulesUpdated: filters->onFiltersUpdate(ui::EmptyValue()); return;
            case AppEvent::filtersMetadataUpdated:
                // Two checks are needed: the payload may be unusable, and the reference it holds
                // may be null. Only after both does **index reach the index itself.
                if (auto index = eventPayload<app::FiltersIndexRef>(n); index && *index)
                    filters->onFiltersIndexUpdate(builders.filtersIndex(**index));
                return;
            case AppEvent::customFilterSubscriptionUrlReceived:
                if (auto url = eventPayload<std::string>(n)) filters->onCustomFiltersSubscribe(stringValue(*url));
                return;
            case AppEvent::hardwareAccelerationChanged:
                if (auto v = eventPayload<bool>(n)) settings->onHardwareAccelerationChange(boolValue(*v));
                return;
            case AppEvent::gnomeWebStateChanged:
                settings->onGnomeWebStateChanged(ui::EmptyValue());
                onboarding->onGnomeWebStateChanged(ui::EmptyValue());
                return;
            case AppEvent::protectionStatusChanged:
                if (auto v = eventPayload<bool>(n)) settings->onProtectionStatusChanged(boolValue(*v));
                return;
            // Both events share one scheduler, and their payloads are ignored because the state is
            // assembled afresh. With its 500 ms quiet period, a status change at 0 ms and a
            // configuration change at 200 ms give one assembly, started at 700 ms.
            case AppEvent::urlFilterStatusChanged:
            case AppEvent::urlFilterConfigurationChanged:
                if (auto s = scheduler.lock()) s->schedule();
                return;
            // Not reached through startObserving, since each event in observedEvents has a case
            // above.
            default: return;
        }
    }

    // Called by the scheduler while it holds its lock, so nothing here may call schedule(): the
    // mutex is not recursive. The push goes to the settings service alone.
    void deliverURLFilterState(const app::URLFilterUIState& state) const {
        LogDebug(fmt::format("URLFilter state push: enabled={}, status={}, protectionLevel={}, userIntentEnabled={}",
                             state.enabled, statusName(state.status), levelName(state.protectionLevel),
                             state.userIntentEnabled));
        settings->onURLFilterStateChanged(builders.urlFilterState(state));
    }
};

// This list decides what is registered. A new event needs an entry here and a case in
// Pushes::handle: without the entry it never arrives, and without the case it is silently ignored.
const std::vector<app::AppEvent>& WebViewCallbackCoordinator::observedEvents() {
    static const std::vector<AppEvent> events{
        AppEvent::filterStatusResolved,   AppEvent::appVersionStatusResolved,
        AppEvent::loginItemStateChange,   AppEvent::safariExtensionUpdate,
        AppEvent::effectiveThemeChanged,  AppEvent::trayPageRequested,
        AppEvent::settingsPageRequested,  AppEvent::settingsWindowOpened,
        AppEvent::importStateChange,      AppEvent::userFilterChange,
        AppEvent::filtersRulesUpdated,    AppEvent::filtersMetadataUpdated,
        AppEvent::customFilterSubscriptionUrlReceived, AppEvent::hardwareAccelerationChanged,
        AppEvent::protectionStatusChanged, AppEvent::urlFilterStatusChanged,
        AppEvent::urlFilterConfigurationChanged, AppEvent::gnomeWebStateChanged,
    };
    return events;
}

// The center is kept as a plain pointer and is not owned, so it must outlive the coordinator and
// its registrations.
WebViewCallbackCoordinator::WebViewCallbackCoordinator(Dependencies d)
    : eventBus_(std::move(d.eventBus)), center_(d.center), pushes_(std::make_shared<Pushes>()) {
    // Needed only during construction: the services are copied as shared pointers, so they stay
    // alive without the locator. The pointer must not be null.
    const auto& locator = *d.locator;
    pushes_->tray = locator.trayCallbackService;
    pushes_->settings = locator.settingsCallbackService;
    pushes_->onboarding = locator.onboardingCallbackService;
    pushes_->userRules = locator.userRulesCallbackService;
    pushes_->filters = locator.filtersCallbackService;
    pushes_->userRulesEditor = locator.userRulesEditorCallbackService;
    pushes_->settingsEditor = locator.settingsEditorCallbackService;
    pushes_->builders = std::move(d.builders);
    // The delivery callback holds Pushes weakly, so a state whose assembly finishes after the
    // coordinator is gone is not pushed.
    urlFilterStatePushScheduler_ = URLFilterStatePushScheduler::make(
        std::move(d.assembleURLFilterState),
        [weak = std::weak_ptr(pushes_)](const app::URLFilterUIState& state) {
            if (auto pushes = weak.lock()) pushes->deliverURLFilterState(state);
        },
        std::move(d.clock), std::move(d.executor));
    pushes_->scheduler = urlFilterStatePushScheduler_;
    // Must come last. Another thread may post as soon as the first observer is added, and its
    // handler uses the services, builders and scheduler set above; before line-up is complete a
    // URL-filter event would find no scheduler and be lost.
    startObserving();
}

// Members go in reverse order of declaration: the observer registrations first, then the
// scheduler, then Pushes. A handler already running on another thread holds its own reference to
// Pushes and can finish.
WebViewCallbackCoordinator::~WebViewCallbackCoordinator() = default;

void WebViewCallbackCoordinator::startObserving() {
    for (AppEvent event : observedEvents()) {
        // The center knows events by name, so the enumerator is captured beside the weak pointer
        // to tell the shared handler which case to run.
        auto token = center_->addObserver(std::string(app::rawValue(event)),
                                          [weak = std::weak_ptr(pushes_), event](const app::Notification& n) {
                                              // The locked pointer keeps Pushes alive until handle
                                              // returns, even if the coordinator is released in
                                              // the meantime.
                                              if (auto pushes = weak.lock()) pushes->handle(event, n);
                                          });
        observers_.emplace_back(*center_, token);
    }
}

}  // namespace tessiva::webui
