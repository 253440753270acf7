#pragma once

#include <functional>
#include <map>
#include <memory>

#include "app/core/info/ApplicationId.h"
#include "extension/host/MainAppDiscovery.h"
#include "extension/host/SafariApiInteractor.h"
#include "extension/host/SafariApp.h"
#include "extension/popup/effects/EffectRunning.h"
#include "shared/locks/UnfairLock.h"

namespace tessiva::extension {

// Where the popup's effects touch the world: the main application through the
// interactor, the desktop through main-application discovery, the browser, the
// extension's appearance and log level, and the popover. Every failure becomes an
// answer or is dropped; nothing is thrown to the store.
class EffectRunner final : public EffectRunning {
public:
    struct Dependencies {
        std::shared_ptr<SafariApiInteractor> safariApi;
        std::shared_ptr<MainAppDiscovery> mainAppDiscovery;
        std::shared_ptr<SafariApp> safariApp;
        // Closes the popover; runs on the main actor.
        std::function<void()> dismissPopover;
        // The main actor: appearance, log level and the popover are changed there.
        runtime::Executor mainExecutor;
        std::shared_ptr<app::ApplicationAppearance> appearance;
    };

    explicit EffectRunner(Dependencies dependencies);

    runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) override;
    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle handle,
                                                    Store::CancellationCategory category) override;

private:
    using Answer = std::optional<Store::Action>;

    // Effects whose answer a newer task of their category supersedes.
    runtime::Task<Answer> perform(Store::effect::SetProtectionStatus effect);
    runtime::Task<Answer> perform(Store::effect::SetFilteringStatusForUrl effect);
    runtime::Task<Answer> perform(Store::effect::RefreshAppState effect);
    runtime::Task<Answer> perform(Store::effect::RefreshPrereqs effect);
    runtime::Task<Answer> perform(Store::effect::OpenSettings effect);
    runtime::Task<Answer> perform(Store::effect::ReportSite effect);
    runtime::Task<Answer> perform(Store::effect::LaunchMainApp effect);
    runtime::Task<Answer> perform(Store::effect::RestartMainApp effect);
    runtime::Task<Answer> perform(Store::effect::PreparePopup effect);
    // Effects carried out directly.
    runtime::Task<Answer> perform(Store::effect::OpenUrlInNewTab effect);
    runtime::Task<Answer> perform(Store::effect::DispatchPageScriptMessage effect);
    runtime::Task<Answer> perform(Store::effect::SendTelemetry effect);
    runtime::Task<Answer> perform(Store::effect::SetLogLevel effect);
    runtime::Task<Answer> perform(Store::effect::SetAppTheme effect);
    runtime::Task<Answer> perform(Store::effect::RequestToolbarUpdate effect);
    runtime::Task<Answer> perform(Store::effect::DismissPopover effect);
    runtime::Task<Answer> perform(Store::effect::NotifyWindowOpened effect);

    Dependencies deps_;
    UnfairLock lock_;
    std::map<Store::CancellationCategory, runtime::TaskHandle> runningTasks_;
};

}  // namespace tessiva::extension
