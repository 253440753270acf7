/*
 * Carries out the page's requests that deal with files, support reports, reset and restart. A path
 * can be written to once selectFile has granted what the user picked; the exports then pass the
 * page's path through confine and work with the resolved result. Exports and feedback hand a
 * coroutine to the pool executor and answer with its outcome. Imports work the other way round:
 * they answer at once and run in a spawned task, whose failure shows up in the log and not in the
 * reply.
 */
#include "app/services/settings/SettingsServiceImpl.h"

namespace tessiva::app::services {

namespace {

// A number that is neither full nor withoutAnnoyance becomes cancel, so an unknown value from the
// page cannot select one of the other two modes. confirmImport still passes cancel on to the
// import service.
ImportMode importModeOf(int mode) {
    if (mode == ui::ImportMode_full) return ImportMode::full;
    if (mode == ui::ImportMode_withoutAnnoyance) return ImportMode::withoutAnnoyance;
    return ImportMode::cancel;
}

}  // namespace

void SettingsServiceImpl::selectFile(const ui::SelectFileParams& request, ReplyCallback<ui::SelectFilePath> reply) {
    // The panel is modal on the main actor; a picked path becomes a grant.
    auto run = [this, request, reply = std::move(reply)] {
        ui::SelectFilePath path;
        // When the panel gives no path, nothing is granted and the page receives an empty path.
        if (auto chosen = deps_.filePanelPresenter->present(request)) {
            // Granted before the reply, so the page can export to the path as soon as it learns of
            // it. The grant takes the panel's answer, not the initial path from the request.
            deps_.paths.grants->grant(*chosen);
            path.set_path(*chosen);
        }
        reply(path);
    };
    // Posted, so selectFile returns before the panel opens. The closure owns its request and reply
    // but holds the service as a plain pointer, so the service must outlive it.
    asio::post(deps_.mainExecutor, std::move(run));
}

void SettingsServiceImpl::exportSettings(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) {
    // The path is copied out of the request, which is only a reference, and exportSettingsTo takes
    // it by value so that the coroutine frame owns it across suspensions.
    replyFromTask<ui::OptionalError>(deps_.poolExecutor, "exportSettings(_:_:)", std::move(reply),
                                     [this, path = request.path()] { return exportSettingsTo(path); });
}

runtime::Task<ui::OptionalError> SettingsServiceImpl::exportSettingsTo(std::string path) {
    // The archive is written only where the user picked it.
    const auto resolved = deps_.paths.confine(path, webui::PathAccess::write);
    if (!resolved) {
        LogError("exportSettings rejected: path not confined");
        co_return optionalError(true, "Invalid path");
    }
    try {
        // Creating and awaiting the task both happen inside the try, so an exception from either
        // becomes an error reply.
        runtime::Task<void> work = deps_.importExportService->exportSettings(*resolved);
        co_await std::move(work);
    } catch (...) {
        // The reason goes to the log only; the page gets the error flag without this text.
        LogError("Can't save data from " + path + ": " + errorText(std::current_exception()));
        co_return optionalError(true);
    }
    co_return success();
}

void SettingsServiceImpl::importSettings(const ui::Path& request, ReplyCallback<ui::EmptyValue> reply) {
    // Checked before the reply with read access, for which a file under the roots needs no grant.
    // A refusal gives the page the same empty reply as an accepted path.
    const auto resolved = deps_.paths.confine(request.path(), webui::PathAccess::read);
    if (!resolved) {
        LogError("importSettings rejected: path not confined");
        reply(ui::EmptyValue{});
        return;
    }
    // What the file holds reaches the page through the import state, not this reply.
    reply(ui::EmptyValue{});
    // The task gets the resolved path, not the page's text, and owns it, since the request may be
    // gone when the task runs.
    runtime::spawn(deps_.poolExecutor, fetchImport(*resolved), [](std::exception_ptr error) {
        if (error) LogError("importSettings failed: " + errorText(error));
    });
}

runtime::Task<void> SettingsServiceImpl::fetchImport(std::string resolved) {
    runtime::Task<void> work = deps_.importExportService->fetchSettingsForImport(std::move(resolved));
    co_await std::move(work);
}

void SettingsServiceImpl::importSettingsConfirm(const ui::ImportSettingsConfirmation& request,
                                                ReplyCallback<ui::EmptyValue> reply) {
    reply(ui::EmptyValue{});
    // The mode is converted during this call, so the task does not depend on the request staying
    // alive.
    runtime::spawn(deps_.poolExecutor, confirmImport(importModeOf(request.mode())), [](std::exception_ptr error) {
        if (error) LogError("importSettingsConfirm failed: " + errorText(error));
    });
}

runtime::Task<ui::EmptyValue> SettingsServiceImpl::confirmImport(ImportMode mode) {
    co_await deps_.importExportService->importSettings(mode);
    co_return ui::EmptyValue{};
}

void SettingsServiceImpl::exportLogs(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) {
    replyFromTask<ui::OptionalError>(deps_.poolExecutor, "exportLogs(_:_:)", std::move(reply),
                                     [this, path = request.path()] { return exportLogsTo(path); });
}

runtime::Task<ui::OptionalError> SettingsServiceImpl::exportLogsTo(std::string path) {
    const auto resolved = deps_.paths.confine(path, webui::PathAccess::write);
    if (!resolved) {
        LogError("exportLogs rejected: path not confined");
        co_return optionalError(true, "Invalid path");
    }
    try {
        // The state is collected first because the archive takes it as input. If collecting fails,
        // the page gets the same kind of error as for a failed archive.
        std::string state = co_await deps_.support->applicationState();
        runtime::Task<void> work = deps_.support->exportLogs(std::move(state), *resolved);
        co_await std::move(work);
    } catch (...) {
        // One text serves both the log and the page: a failure "HTTP 500" becomes "Generate logs
        // archive error: HTTP 500".
        const std::string message = "Generate logs archive error: " + errorText(std::current_exception());
        LogError(message);
        co_return optionalError(true, message);
    }
    co_return success();
}

void SettingsServiceImpl::sendFeedbackMessage(const ui::SupportMessage& request,
                                              ReplyCallback<ui::OptionalError> reply) {
    // Filled by position, so the order here must match the fields of FeedbackMessage.
    FeedbackMessage message{request.email(), request.message(), request.theme(), request.add_logs()};
    replyFromTask<ui::OptionalError>(deps_.poolExecutor, "sendFeedbackMessage(_:_:)", std::move(reply),
                                     [this, message = std::move(message)] { return sendFeedback(message); });
}

runtime::Task<ui::OptionalError> SettingsServiceImpl::sendFeedback(FeedbackMessage message) {
    try {
        std::string state = co_await deps_.support->applicationState();
        runtime::Task<void> work = deps_.support->sendFeedback(std::move(message), std::move(state));
        co_await std::move(work);
    } catch (...) {
        // The page gets the bare error text, without a prefix as in exportLogsTo, and no log line
        // is written here.
        co_return optionalError(true, errorText(std::current_exception()));
    }
    co_return success();
}

void SettingsServiceImpl::resetSettings(const ui::EmptyValue&, ReplyCallback<ui::Settings> reply) {
    replyFromTask<ui::Settings>(deps_.mainExecutor, "resetSettings(_:_:)", std::move(reply),
                                [this] { return reset(); });
}

runtime::Task<ui::Settings> SettingsServiceImpl::reset() {
    // The settings window is hidden before the data is reset, and resetAppData must finish before
    // the restart step begins.
    deps_.windows->hide(webui::ModuleId::settings);
    LogInfo("Reset settings started.");
    LogInfo("User pressed 'confirm'.");
    co_await deps_.appReset->resetAppData();
    co_await deps_.appReset->processRestart();
    // Reached only when processRestart returns; the reply then holds the values as they stand
    // after the reset.
    co_return settingsSnapshot();
}

void SettingsServiceImpl::forceRestartOnHardwareAccelerationImport(const ui::EmptyValue&,
                                                                   ReplyCallback<ui::EmptyValue> reply) {
    // Replies before asking for the restart, so that the answer does not depend on the process
    // living on.
    reply(ui::EmptyValue{});
    deps_.appLifecycleService->restart();
}

}  // namespace tessiva::app::services
