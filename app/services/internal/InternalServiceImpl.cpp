/*
 * Answers the pages' requests for windows, the file manager, the system language and the issue
 * report. Most public methods only name an executor and hand a private coroutine to replyFromTask,
 * which delivers its result to the callback; the language and file manager requests are answered
 * directly on the caller's thread. The coroutines reach the dependencies through this object, so
 * it must outlive the tasks it has started.
 */
#include "app/services/internal/InternalServiceImpl.h"

namespace tessiva::app::services {

InternalServiceImpl::InternalServiceImpl(InternalServiceDependencies dependencies) : deps_(std::move(dependencies)) {}

void InternalServiceImpl::openSettingsWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "openSettingsWindow(_:_:)", std::move(reply),
                                  [this] { return openSettings(); });
}

void InternalServiceImpl::openUserRulesWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "openUserRulesWindow(_:_:)", std::move(reply),
                                  [this] { return openUserRules(); });
}

void InternalServiceImpl::closeUserRulesWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "closeUserRulesWindow(_:_:)", std::move(reply),
                                  [this] { return closeUserRules(); });
}

void InternalServiceImpl::getSystemLanguage(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) {
    ui::StringValue language;
    language.set_value(deps_.language());
    reply(language);
}

void InternalServiceImpl::showInFinder(const ui::Path& request, ReplyCallback<ui::EmptyValue> reply) {
    // Shown only after the resolved path passed, and the resolved path is what is shown.
    if (const auto resolved = deps_.paths.confine(request.path(), webui::PathAccess::read)) {
        deps_.workspace->showInFileManager(*resolved);
    } else {
        LogError("showInFinder rejected: path not confined");
    }
    // Sent after a refusal too, so the page cannot tell from the reply whether anything was shown;
    // only the log records it.
    reply(ui::EmptyValue{});
}

void InternalServiceImpl::reportAnIssue(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    // Starts on the pool, unlike the window requests, because the link has to be awaited first;
    // only opening it needs the main executor.
    replyFromTask<ui::EmptyValue>(deps_.poolExecutor, "reportAnIssue(_:_:)", std::move(reply),
                                  [this] { return report(); });
}

void InternalServiceImpl::openDiagnosticsWindow(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "openDiagnosticsWindow(_:_:)", std::move(reply),
                                  [this] { return showDiagnostics(); });
}

runtime::Task<ui::EmptyValue> InternalServiceImpl::openSettings() {
    deps_.windows->show(webui::ModuleId::settings);
    // Posted after the window call, so listeners are not told of an opened window if showing it
    // throws.
    deps_.eventBus->post(AppEvent::settingsWindowOpened);
    co_return ui::EmptyValue{};
}

runtime::Task<ui::EmptyValue> InternalServiceImpl::openUserRules() {
    // Failing to open, for example while the settings window is closed, is logged and the page
    // still gets its normal empty reply.
    try {
        deps_.windows->openChildWindow(webui::ModuleId::settings, kUserRulesChildId, 800, 670,
                                       deps_.localized("user_rules_editor_title"));
    } catch (...) {
        LogError("openUserRulesWindow failed: " + errorText(std::current_exception()));
    }
    co_return ui::EmptyValue{};
}

runtime::Task<ui::EmptyValue> InternalServiceImpl::closeUserRules() {
    try {
        // Uses the same child id as the opening call; a different one would leave the editor open.
        deps_.windows->closeChildWindow(kUserRulesChildId);
    } catch (...) {
        LogError("closeUserRulesWindow failed: " + errorText(std::current_exception()));
    }
    co_return ui::EmptyValue{};
}

runtime::Task<ui::EmptyValue> InternalServiceImpl::report() {
    runtime::Task<std::optional<std::string>> work = deps_.support->reportSiteURL("support");
    const auto url = co_await std::move(work);
    // Without a link there is nothing to open, so the request ends here with a log entry and an
    // ordinary reply.
    if (!url) {
        LogError("Can't create report URL");
        co_return ui::EmptyValue{};
    }
    // The browser is asked from the main actor.
    runtime::Task<ui::EmptyValue> open = runtime::onStrand<ui::EmptyValue>(
        asio::make_strand(deps_.mainExecutor), [this, link = *url] { return openLinkOnMain(link); });
    // The strand task carries its own copy of the link. Awaiting it holds back the reply until the
    // workspace has been asked.
    ui::EmptyValue done = co_await std::move(open);
    co_return done;
}

// Takes the text by value so that it lives in the coroutine's own frame whenever the body runs.
runtime::Task<ui::EmptyValue> InternalServiceImpl::openLinkOnMain(std::string url) {
    deps_.workspace->openLink(url);
    co_return ui::EmptyValue{};
}

runtime::Task<ui::EmptyValue> InternalServiceImpl::showDiagnostics() {
    deps_.diagnostics->show();
    co_return ui::EmptyValue{};
}

}  // namespace tessiva::app::services
