/*
 * Carries out the popup store's effects and turns each outcome into an action for the store, or
 * into nothing when no action should follow. run picks the perform overload that fits the effect
 * and awaits it; for kinds with a cancellation category it then drops the answer if the task was
 * cancelled meanwhile. registerTask keeps the latest handle for each category and gives back the
 * one it replaced. Where an overload awaits the Safari API, the Safari application or the
 * discovery of the main application, it catches what is thrown, so a failure becomes an error, a
 * flag, a log line or silence.
 */
#include "extension/popup/effects/EffectRunner.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>

#include <fmt/format.h>

#include "app/core/urlschemes/InternalURL.h"
#include "app/core/urlschemes/UrlComponents.h"
#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

using namespace Store;
using runtime::Task;

namespace {

// Takes the appearance as a shared pointer by value, so it stays alive until the main executor
// gets to this coroutine. Without an appearance it does nothing.
Task<void> applyThemeOnMain(std::shared_ptr<app::ApplicationAppearance> appearance, app::Theme theme) {
    if (appearance) app::applyAppearance(theme, *appearance);
    co_return;
}

Task<void> callOnMain(std::function<void()> work) {
    if (work) work();
    co_return;
}

void applyLogLevel(LogLevel level) {
    Logger& logger = Logger::shared();
    const LogLevel current = logger.logLevel();
    // An unchanged level returns early, so repeated requests neither log nor set anything.
    if (current == level) return;
    // Logged before the switch, while the old level still applies.
    LogInfo(fmt::format("Going to set log level to {} (was {})", description(level), description(current)));
    logger.setLogLevel(level);
}

}  // namespace

EffectRunner::EffectRunner(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::optional<runtime::TaskHandle> EffectRunner::registerTask(runtime::TaskHandle handle,
                                                              CancellationCategory category) {
    std::lock_guard guard(lock_);
    // Copies the handle only when the category is new. Otherwise the map is left alone and the
    // handle is still there to be moved in below.
    auto [it, inserted] = runningTasks_.try_emplace(category, handle);
    if (inserted) return std::nullopt;
    // Moved out before the slot is overwritten. Nothing is cancelled here: the replaced handle
    // goes back to the caller, who decides what to do with it.
    runtime::TaskHandle previous = std::move(it->second);
    it->second = std::move(handle);
    return previous;
}

Task<std::optional<Action>> EffectRunner::run(Effect effect) {
    // Read before the visit, which moves the contents out of the effect. True means only that this
    // kind can be replaced; whether it was is asked once the work is done.
    const bool superseded = cancellationCategory(effect).has_value();
    Task<Answer> work = std::visit([this](auto& e) { return perform(std::move(e)); }, effect);
    Answer answer = co_await std::move(work);
    // Looked at once, at the end: calls already made stand, only the answer of a task
    // that a newer one of its kind replaced is dropped.
    if (superseded) {
        const bool cancelled = co_await runtime::isCancelled();
        if (cancelled) co_return std::nullopt;
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::SetProtectionStatus e) {
    Answer answer;
    try {
        const double time = co_await deps_.safariApi->setProtectionStatus(e.enable);
        answer = action::SetProtectionStatusCompleted{time};
    } catch (...) {
        // Whatever was thrown becomes the same error, so the store gets exactly one completion,
        // holding either the time or the error.
        answer = action::SetProtectionStatusCompleted{Error::protectionToggleFailed()};
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::SetFilteringStatusForUrl e) {
    Answer answer;
    try {
        const double time = co_await deps_.safariApi->setFilteringStatusWithUrl(e.url, e.enable);
        answer = action::SetFilteringStatusCompleted{time};
    } catch (...) {
        answer = action::SetFilteringStatusCompleted{Error::of(Error::Kind::filteringStateFetchFailed)};
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::RefreshAppState e) {
    std::exception_ptr failure;
    AppStateSnapshot snapshot;
    try {
        app::EBAAppState state;
        if (e.after) {
            state = co_await deps_.safariApi->appStateAfter(*e.after);
        } else {
            state = co_await deps_.safariApi->appState();
        }
        // Filled only after the call has succeeded. On failure the snapshot keeps its defaults and
        // is not sent.
        snapshot = AppStateSnapshot{state.isProtectionEnabled, state.lastCheckTime, state.logLevel, state.theme};
    } catch (...) {
        failure = std::current_exception();
    }
    Answer answer;
    if (failure) {
        // The exception is kept past its handler so that a link timeout can be told apart from
        // other failures.
        answer = action::AppStateRefreshSkipped{isLinkTimeout(failure)};
    } else {
        answer = action::AppStateChanged{snapshot};
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::RefreshPrereqs e) {
    std::exception_ptr failure;
    bool onboardingCompleted = false;
    // Stands when the tab has no address: the API is then not asked, and the page is reported as
    // filtered.
    bool filteringEnabled = true;
    try {
        // Both calls share one try block, so if the second fails the onboarding answer is dropped
        // too and the whole refresh counts as skipped.
        onboardingCompleted = co_await deps_.safariApi->isOnboardingCompleted();
        if (!e.tabUrl.empty()) {
            const app::EBACurrentFilteringState filtering = co_await deps_.safariApi->getCurrentFilteringState(e.tabUrl);
            filteringEnabled = filtering.isFilteringEnabled;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    Answer answer;
    if (failure) {
        answer = action::PrereqsRefreshSkipped{isLinkTimeout(failure)};
    } else {
        answer = action::PrereqsRefreshed{onboardingCompleted, e.tabUrl, filteringEnabled};
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::OpenSettings e) {
    // Stays empty on success, so the completion below reports an error only if the call threw.
    std::optional<Error> error;
    try {
        co_await deps_.mainAppDiscovery->openSettings(e.page);
    } catch (...) {
        error = Error::of(Error::Kind::openSettingsFailed);
    }
    Answer answer = action::OpenSettingsCompleted{error};
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::ReportSite e) {
    std::optional<std::string> page;
    try {
        std::string text = co_await deps_.safariApi->reportSite(e.url);
        // A reply that doesn't parse as an address leaves page empty, just as a thrown error does,
        // and both end as reportFailed.
        if (app::UrlComponents::parse(text)) page = std::move(text);
    } catch (...) {
    }
    Answer answer;
    if (page) {
        answer = action::ReportSiteCompleted{*page};
    } else {
        answer = action::ReportSiteCompleted{Error::of(Error::Kind::reportFailed)};
    }
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::LaunchMainApp) {
    // Whether the main application came up shows in the running-application stream.
    deps_.mainAppDiscovery->launchMainApp();
    // Carries no error because it says only that the launch was asked for.
    Answer answer = action::LaunchMainAppCompleted{std::nullopt};
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::RestartMainApp) {
    std::optional<Error> error;
    try {
        // Built inside the try block, so a failure to make the address is also reported as
        // restartFailed.
        std::string url = app::InternalURL::make(app::internal_action::restart);
        OpenConfiguration configuration = backgroundOpenConfiguration();
        co_await deps_.mainAppDiscovery->open(std::move(url), configuration);
    } catch (...) {
        error = Error::of(Error::Kind::restartFailed);
    }
    Answer answer = action::RestartMainAppCompleted{error};
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::PreparePopup e) {
    bool attention = false;
    bool answered = true;
    try {
        attention = co_await deps_.safariApi->popupPresentationState();
    } catch (...) {
        answered = false;
    }
    // A catch-up that got no answer leaves the row as it is.
    if (!answered && !e.forShow) co_return std::nullopt;
    // Reached without an answer only when forShow is set. The popup is then still reported ready,
    // with attention at its default of false, so a failed call doesn't keep it from showing.
    Answer answer = action::PopupReady{attention, e.forShow};
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::OpenUrlInNewTab e) {
    try {
        // A tab that fails to open is ignored, and no action follows in either case.
        co_await deps_.safariApp->openTab(e.url);
    } catch (...) {
    }
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::DispatchPageScriptMessage e) {
    bool sent = false;
    try {
        std::shared_ptr<SafariWindow> window = co_await deps_.safariApp->activeWindow();
        std::shared_ptr<SafariPage> page = co_await deps_.safariApp->activePage(window);
        if (page) {
            // Not awaited, so sent means that the message was handed to the page, not that the
            // script acted on it. With no active page, or after an exception, it stays false.
            page->dispatchMessageToScript(e.name);
            sent = true;
        }
    } catch (...) {
    }
    Answer answer = action::BlockElementCompleted{sent};
    co_return answer;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::SendTelemetry e) {
    std::exception_ptr failure;
    try {
        // An event with an action goes out as an action event, and one without counts as a page
        // view.
        if (e.event.action) {
            co_await deps_.safariApi->telemetryActionEvent(*e.event.action, e.event.screen);
        } else {
            co_await deps_.safariApi->telemetryPageViewEvent(e.event.screen);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed event leaves a debug line and nothing else; the store is not told.
    if (failure) LogDebug("Can't send telemetry event: " + describeError(failure));
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::SetLogLevel e) {
    // Not awaited: the level changes on the main actor when it gets there.
    asio::post(deps_.mainExecutor, [level = e.level] { applyLogLevel(level); });
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::SetAppTheme e) {
    // Unlike the log level, this is awaited: the theme has been applied on the main executor by
    // the time the effect ends.
    co_await asio::co_spawn(deps_.mainExecutor, applyThemeOnMain(deps_.appearance, e.theme), asio::use_awaitable);
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::RequestToolbarUpdate) {
    deps_.safariApp->setToolbarItemsNeedUpdate();
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::DismissPopover) {
    // Passes a copy of the callback, and callOnMain does nothing if it is empty. The effect ends
    // only after the callback has returned.
    co_await asio::co_spawn(deps_.mainExecutor, callOnMain(deps_.dismissPopover), asio::use_awaitable);
    co_return std::nullopt;
}

Task<EffectRunner::Answer> EffectRunner::perform(effect::NotifyWindowOpened) {
    try {
        // Purely a notice: a failure is dropped, and the store gets no action either way.
        co_await deps_.safariApi->notifyWindowOpened();
    } catch (...) {
    }
    co_return std::nullopt;
}

}  // namespace tessiva::extension
