/*
 * Carries out a full reset: an optional confirmation, the removal of data and settings, then the
 * choice between restart and quit. The public methods enter the actor's strand through isolated,
 * and the private ones call each other directly because they already run there. Alerts hop to the
 * main executor and resume the reset with the pressed button.
 */
#include "app/core/lifecycle/AppReset.h"
#include "shared/errors/Error.h"

#include <fmt/format.h>

#include "app/storage/settings/UserSettings.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// Parameters are taken by value so that they live in the coroutine's frame; the presenter and the
// alert then last as long as the modal loop.
runtime::Task<int> runModal(std::shared_ptr<AppAlertPresenter> alerts, AppAlertSpec spec) {
    co_return alerts->runModal(spec);
}

// Shows the alert on the main executor and comes back with its answer.
runtime::Task<int> showOnMain(runtime::Executor main, std::shared_ptr<AppAlertPresenter> alerts, AppAlertSpec spec) {
    return asio::co_spawn(main, runModal(std::move(alerts), std::move(spec)), asio::use_awaitable);
}


}  // namespace

void UserDefaultsSettingsReset::resetSettings() { UserSettings::resetToDefaults(container_); }

AppResetServiceImpl::AppResetServiceImpl(Dependencies dependencies) : d_(std::move(dependencies)) {}

runtime::Task<bool> AppResetServiceImpl::resetApp(bool request) {
    return isolated<bool>([this, request] { return resetAppIsolated(request); });
}

runtime::Task<void> AppResetServiceImpl::resetAppData() {
    return isolated<void>([this] { return resetAppDataIsolated(); });
}

runtime::Task<void> AppResetServiceImpl::processRestart() {
    return isolated<void>([this] { return processRestartIsolated(); });
}

runtime::Task<bool> AppResetServiceImpl::resetAppIsolated(bool request) {
    LogInfo("Reset settings started.");
    if (request) {
        const int answer = co_await showOnMain(d_.mainExecutor, d_.alerts, AppAlertSpec::resetSettings());
        // Only the second button confirms. Any other answer, including an unexpected one, cancels
        // before anything has been touched.
        if (answer != kAlertSecondButtonReturn) {
            LogInfo("User canceled operation.");
            co_return false;
        }
    }
    LogInfo("User pressed 'confirm'.");
    co_await resetAppDataIsolated();
    co_await processRestartIsolated();
    co_return true;
}

runtime::Task<void> AppResetServiceImpl::resetAppDataIsolated() {
    // Services are stopped before their data goes, so that they aren't working on filters and
    // settings while these are removed.
    co_await d_.serviceSupervisor->stop();
    const std::exception_ptr urlFilterError = co_await d_.urlFilterResetService->reset();
    if (urlFilterError) {
        // A URL filter error is logged but doesn't end the reset; the remaining stores are still
        // cleared.
        LogError(fmt::format("URL filter reset failed during app reset: {}", describeError(urlFilterError)));
    }
    d_.sharedStorage->reset();
    co_await d_.filtersSupervisor->reset();
    d_.userSettings->resetSettings();
}

runtime::Task<void> AppResetServiceImpl::processRestartIsolated() {
    const int answer = co_await showOnMain(d_.mainExecutor, d_.alerts, AppAlertSpec::restartRequest());
    // Anything but the first button means quit, so the process is asked to end after either answer
    // and doesn't carry on with cleared data.
    if (answer == kAlertFirstButtonReturn) {
        LogInfo("User selected to restart app.");
        d_.lifecycle->restart();
    } else {
        LogInfo("User selected to quit app.");
        d_.lifecycle->quit();
    }
}

}  // namespace tessiva::app
