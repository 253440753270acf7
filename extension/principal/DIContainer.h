#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/statistics/StatisticsStore.h"
#include "extension/browser/Browser.h"
#include "extension/host/AdvancedBlockerHandler.h"
#include "extension/host/MainAppDiscovery.h"
#include "extension/host/SafariApiInteractor.h"
#include "extension/host/SafariApp.h"
#include "extension/host/EngineBuilds.h"
#include "extension/host/SiteRulesState.h"
#include "extension/popup/effects/EffectRunner.h"
#include "extension/popup/effects/PageReloadAfterSwitch.h"
#include "extension/popup/store/PopupStore.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "extension/events/ExternalEventsAdapter.h"
#include "extension/events/RunningAppStream.h"
#include "extension/principal/CompanionScript.h"
#include "extension/stats/BlockingStatsReporter.h"
#include "extension/stats/PerTabStatsTracker.h"
#include "extension/toolbar/ToolbarValidation.h"
#include "extension/principal/HostActors.h"
#include "extension/principal/SafariExtensionHandler.h"

namespace tessiva::extension {

// What the process hands the container: the browser, the link to the main
// application, and where things are.
struct ContainerEnvironment {
    std::shared_ptr<Browser> browser;
    // The main application's API and its discovery.
    std::shared_ptr<SafariApiInteractor> safariApiInteractor;
    std::shared_ptr<MainAppDiscovery> mainAppDiscovery;
    // The main actor of the popup's view state and effects.
    runtime::Executor mainExecutor;
    std::filesystem::path companionScriptPath = CompanionScript::bundledPath();
    // The engine of advanced rules; the process's shared one when empty.
    std::shared_ptr<engine::WebExtension> webExtension;
    // Settings and statistics; the group container's when empty. A store factory that
    // throws leaves the daily statistics out.
    std::shared_ptr<app::SharedSettingsStorage> sharedSettingsStorage;
    std::function<std::shared_ptr<app::StatisticsStore>()> makeStatisticsStore;
    // The main application's running state; the main program's instance lock when empty.
    std::shared_ptr<RunningAppStreaming> runningAppStream;
    // The clock of the statistics' flush, the page ages, the toolbar's windows and the
    // element picker's time limit.
    std::shared_ptr<runtime::Clock> clock = runtime::Clock::system();
    // The popover's closing and the user's theme for its window; none when nothing is
    // shown (headless, tests).
    std::function<void()> dismissPopover;
    std::shared_ptr<app::ApplicationAppearance> appearance;
    // Logging and crash reporting of the process; skipped when false (tests).
    bool setUpDiagnostics = true;
};

// The extension's composition root: builds every long-lived service once, in order,
// and keeps them for the life of the process.
class DIContainer {
public:
    explicit DIContainer(ContainerEnvironment environment);

    // The process's one container, built by the first caller with `environment()`;
    // concurrent first callers wait for that one construction.
    static DIContainer& shared(const std::function<ContainerEnvironment()>& environment);

    // What one handler takes.
    HandlerServices handlerServices() const;

    // Set once by the constructor, never replaced.
    std::shared_ptr<app::SharedSettingsStorage> sharedSettingsStorage;
    std::shared_ptr<MainAppDiscovery> mainAppDiscovery;
    std::shared_ptr<PerTabStatsTracker> perTabStatsTracker;
    std::shared_ptr<ElementPickerSessions> pickerSessions;
    std::shared_ptr<SafariApp> safariApp;
    std::shared_ptr<SafariApiInteractor> safariApiInteractor;
    std::shared_ptr<AdvancedBlockerHandler> advancedBlockerHandler;
    std::shared_ptr<EffectRunner> effectRunner;
    std::shared_ptr<EngineBuilds> engineBuilds;
    // Tells the browser each change of what sites get; started by the program. None
    // without a browser.
    std::shared_ptr<SiteRulesState> siteRulesState;
    std::shared_ptr<PopupStore> popupStore;
    std::shared_ptr<ExternalEventsAdapter> externalEventsAdapter;
    std::shared_ptr<PopupViewState> popupViewState;
    std::shared_ptr<CompanionScript> companionScript;
    // The daily statistics' store; the do-nothing store when the shared one failed.
    std::shared_ptr<app::StatisticsStore> statisticsStore;
    std::shared_ptr<BlockingStatsReporterImpl> blockingStatsReporter;
    std::shared_ptr<ToolbarValidation> toolbarValidation;
    HostActors actors;
};

// Builds one value of type T once, however many threads ask first.
template <class T>
class BuiltOnce {
public:
    T& get(const std::function<std::unique_ptr<T>()>& build) {
        std::call_once(once_, [&] { value_ = build(); });
        return *value_;
    }

private:
    std::once_flag once_;
    std::unique_ptr<T> value_;
};

}  // namespace tessiva::extension
