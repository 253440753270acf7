/*
 * Turns what the support object collects into a state text, a logs archive on disk, a feedback
 * message sent to the backend, or a report link. Exporting logs bridges a callback into a
 * coroutine, while sending feedback gathers attachments and the application id before it posts.
 * Failures leave the tasks as exceptions.
 */
#include "app/services/registry/SupportImplReports.h"

#include <future>
#include <stdexcept>

#include "app/core/backend/BackendResponse.h"
#include "app/core/backend/FeedbackRequest.h"
#include "shared/support/SupportArchive.h"

namespace tessiva::app::services {

runtime::Task<std::string> SupportImplReports::applicationState() {
    runtime::Task<std::string> work = support_->applicationState();
    co_return co_await std::move(work);
}

runtime::Task<void> SupportImplReports::exportLogs(std::string state, std::string path) {
    runtime::Task<std::map<std::string, AdditionalFile>> collect = support_->createAdditionalFilesDict(std::move(state));
    const auto files = co_await std::move(collect);
    std::map<std::string, SupportItemValue> items;
    // The init-capture gives the lambda an ordinary reference to the name, since C++17 does not
    // let a lambda capture a structured binding directly.
    for (const auto& [name, file] : files)
        std::visit([&, &name = name](const auto& value) { items.emplace(name, value); }, file);

    // A promise can only be moved, so it is held by a shared pointer that the callback can copy
    // and keep alive.
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    // The future is shared because std::function needs a copyable callable, which a lambda holding
    // a plain future is not.
    auto finished = done->get_future().share();
    // The callback must run exactly once: the wait below lasts until it does, and a second
    // set_value would throw. A null pointer means success.
    SupportUtils::createArchive(path, std::move(items), SupportLogsPurpose::logExport, std::nullopt, false,
                                [done](std::exception_ptr error) { done->set_value(error); });
    // This get blocks until the archive is done, so it is offloaded instead of holding up the
    // coroutine's own thread.
    std::function<std::exception_ptr()> wait = [finished] { return finished.get(); };
    runtime::Task<std::exception_ptr> waiting = runtime::offload<std::exception_ptr>(std::move(wait));
    const auto error = co_await std::move(waiting);
    if (error) std::rethrow_exception(error);
}

runtime::Task<void> SupportImplReports::sendFeedback(FeedbackMessage message, std::string state) {
    runtime::Task<std::vector<RequestFileEntity>> attach = support_->generateAttachments(message.addLogs, std::move(state));
    const auto attachments = co_await std::move(attach);
    runtime::Task<std::string> idTask = backend_.productInfo->applicationId();
    const std::string applicationId = co_await std::move(idTask);
    const auto base = backend_.backendBaseURL();
    // Thrown before anything is sent, though the attachments and the application id have been
    // collected by then.
    if (!base) throw std::runtime_error("No backend location is configured");
    const FeedbackForm form{applicationId,
                            kFeedbackVersion,
                            message.email,
                            backend_.languageCode().value_or("en"),
                            message.subject,
                            message.message};
    // Kept in a named variable because the check of the answer needs the same request again after
    // the send.
    const BackendRequest request = feedbackRequest(*base, form, attachments);
    runtime::Task<NetworkResponse> send = backend_.network->data(request.urlRequest());
    const NetworkResponse answer = co_await std::move(send);
    Response response{answer.statusCode, answer.body, {}};
    // Assigning by name means that a header given twice keeps its last value.
    for (const auto& [name, value] : answer.headers) response.headers[name] = value;
    response.check(&request, "Send feedback", backend_.requestKeySecret());
}

runtime::Task<std::optional<std::string>> SupportImplReports::reportSiteURL(std::string source) {
    runtime::Task<std::optional<std::string>> work =
        support_->reportSiteURL(std::nullopt, std::move(source), backend_.reportsBaseURL());
    co_return co_await std::move(work);
}

}  // namespace tessiva::app::services
