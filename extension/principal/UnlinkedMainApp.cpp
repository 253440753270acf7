/*
 * Implements the interfaces to the main application without any connection. Each request of the
 * interactor goes through unreachable(), which throws a link timeout, and open() throws a
 * discovery error; launchMainApp() returns normally.
 */
#include "extension/principal/UnlinkedMainApp.h"

#include <mutex>

#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

// Throws on every call but logs on the first only. The flag is shared by the interactor's methods,
// so one line in the log covers them all.
[[noreturn]] void unreachable() {
    static std::once_flag said;
    std::call_once(said, [] { LogError("Main application link not built: every request to it fails"); });
    throw ExtensionSafariApiClientErrorCode::linkTimeout();
}

}  // namespace

// The co_return is not reached, yet it makes the body a coroutine: with it the exception goes to
// the task's promise, without it the throw would leave the call itself. The same holds for the
// coroutines below.
runtime::Task<double> UnlinkedSafariApiInteractor::setProtectionStatus(bool) { unreachable(); co_return 0; }
runtime::Task<double> UnlinkedSafariApiInteractor::setFilteringStatusWithUrl(std::string, bool) {
    unreachable();
    co_return 0;
}
runtime::Task<app::EBAAppState> UnlinkedSafariApiInteractor::appState() {
    unreachable();
    co_return app::EBAAppState{};
}
runtime::Task<app::EBAAppState> UnlinkedSafariApiInteractor::appStateAfter(double) {
    unreachable();
    co_return app::EBAAppState{};
}
runtime::Task<bool> UnlinkedSafariApiInteractor::isOnboardingCompleted() { unreachable(); co_return false; }
runtime::Task<app::EBACurrentFilteringState> UnlinkedSafariApiInteractor::getCurrentFilteringState(std::string) {
    unreachable();
    co_return app::EBACurrentFilteringState{};
}
runtime::Task<std::string> UnlinkedSafariApiInteractor::reportSite(std::string) { unreachable(); co_return ""; }
runtime::Task<bool> UnlinkedSafariApiInteractor::popupPresentationState() { unreachable(); co_return false; }
runtime::Task<void> UnlinkedSafariApiInteractor::telemetryPageViewEvent(Telemetry::Screen) { unreachable(); co_return; }
runtime::Task<void> UnlinkedSafariApiInteractor::telemetryActionEvent(Telemetry::Action, Telemetry::Screen) {
    unreachable();
    co_return;
}
runtime::Task<void> UnlinkedSafariApiInteractor::notifyWindowOpened() { unreachable(); co_return; }
runtime::Task<bool> UnlinkedSafariApiInteractor::getExtraState(std::string) { unreachable(); co_return false; }
runtime::Task<void> UnlinkedSafariApiInteractor::addRule(std::string) { unreachable(); co_return; }

// Has no result and does not throw, so the log line is the only sign that nothing was started.
void UnlinkedMainAppDiscovery::launchMainApp() {
    static std::once_flag said;
    std::call_once(said, [] { LogError("Main application discovery not built: the main application is not started"); });
}

runtime::Task<void> UnlinkedMainAppDiscovery::open(std::string, OpenConfiguration) {
    throw MainAppDiscoveryError();
    co_return;
}

}  // namespace tessiva::extension
