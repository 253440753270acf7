/*
 * Builds the selector table that answers the extension's calls. A payload is decoded into its
 * argument message, an operation asks the service and fills the reply message, and the encoded
 * reply goes back through the XPCReply. Selectors registered with serveAsync run as spawned tasks,
 * while two short ones reply inside their handler. A failure the service reports travels as an
 * error field in a normal reply, whereas undecodable arguments fail the call itself. Handlers that
 * need the service share ownership of it, so the table keeps it alive.
 */
#include "app/extensionapi/service/MainAppApiExport.h"

#include "shared/logger/Logger.h"

namespace tessiva::app::extensionapi {

namespace contract = tessiva::extensionapi;
namespace wire = tessiva::extensionapi::wire;
using runtime::Task;
using Service = std::shared_ptr<MainAppApiService>;

namespace {

template <class Reply>
void putOptionalError(Reply& reply, const std::optional<ApiError>& error) {
    // Calling mutable_error is enough to make the field present, so it must not be touched on
    // success, or the receiver would find an error there.
    if (error) contract::putError(*error, reply.mutable_error());
}

Task<wire::AppStateAfterReply> appStateAfter(Service service, wire::AppStateAfterArguments args) {
    wire::AppStateAfterReply reply;
    // The value is passed on even when it is 0, so the service sees a set optional here, unlike in
    // appState. Service and arguments are taken by value in all these operations, because a
    // coroutine keeps its parameters in its frame, while a reference could dangle once it
    // suspends.
    reply.set_app_state(contract::archiveAppState(service->appState(args.after())));
    co_return reply;
}

Task<wire::AppStateReply> appState(Service service, wire::AppStateArguments) {
    wire::AppStateReply reply;
    reply.set_app_state(contract::archiveAppState(service->appState()));
    co_return reply;
}

Task<wire::GetCurrentFilteringStateReply> currentFilteringState(Service service,
                                                                wire::GetCurrentFilteringStateArguments args) {
    const EBACurrentFilteringState state = co_await service->currentFilteringState(args.url());
    wire::GetCurrentFilteringStateReply reply;
    reply.set_filtering_state(contract::archiveFilteringState(state));
    co_return reply;
}

Task<wire::GetExtraStateReply> extraState(Service service, wire::GetExtraStateArguments args) {
    wire::GetExtraStateReply reply;
    reply.set_value(co_await service->extraState(args.url()));
    co_return reply;
}

Task<wire::PopupPresentationStateReply> popupPresentationState(Service service, wire::PopupPresentationStateArguments) {
    wire::PopupPresentationStateReply reply;
    reply.set_value(co_await service->popupPresentationState());
    co_return reply;
}

Task<wire::SetProtectionStatusReply> setProtectionStatus(Service service, wire::SetProtectionStatusArguments args) {
    wire::SetProtectionStatusReply reply;
    // Only a time is returned: the service logs a failed switch and gives the time either way, so
    // the resulting protection state has to be read through appState.
    reply.set_time(co_await service->setProtectionStatus(args.enabled()));
    co_return reply;
}

Task<wire::SetFilteringStatusReply> setFilteringStatus(Service service, wire::SetFilteringStatusArguments args) {
    const MainAppApiService::TimedAnswer answer = co_await service->setFilteringStatus(args.url(), args.is_enabled());
    wire::SetFilteringStatusReply reply;
    // The time is filled in on failure too, beside the error.
    reply.set_time(answer.time);
    putOptionalError(reply, answer.error);
    co_return reply;
}

Task<wire::AddRuleReply> addRule(Service service, wire::AddRuleArguments args) {
    std::optional<std::string> pageUrl;
    // An unset string field reads as empty, so an empty page address is passed on as no page at
    // all, and the service then refuses the rule.
    if (!args.page_url().empty()) pageUrl = args.page_url();
    const std::optional<ApiError> error = co_await service->addRule(args.rule(), std::move(pageUrl));
    wire::AddRuleReply reply;
    putOptionalError(reply, error);
    co_return reply;
}

Task<wire::ReportSiteReply> reportSite(Service service, wire::ReportSiteArguments args) {
    const MainAppApiService::ReportAnswer answer = co_await service->reportSite(args.url());
    wire::ReportSiteReply reply;
    // The service sets an error exactly when it has no address, so one of the two fields is filled
    // and never both.
    if (answer.address) reply.set_address(*answer.address);
    putOptionalError(reply, answer.error);
    co_return reply;
}

Task<wire::OpenSafariSettingsReply> openSafariSettings(Service service, wire::OpenSafariSettingsArguments) {
    const std::optional<ApiError> error = co_await service->openSafariSettings();
    wire::OpenSafariSettingsReply reply;
    putOptionalError(reply, error);
    co_return reply;
}

Task<wire::TelemetryPageViewEventReply> telemetryPageView(Service service, wire::TelemetryPageViewEventArguments args) {
    // An exception from the send is not caught here; answerCall logs it and the extension still
    // gets its empty reply.
    co_await service->telemetryPageViewEvent(args.screen_name());
    co_return wire::TelemetryPageViewEventReply{};
}

Task<wire::TelemetryActionEventReply> telemetryAction(Service service, wire::TelemetryActionEventArguments args) {
    co_await service->telemetryActionEvent(args.screen_name(), args.action());
    co_return wire::TelemetryActionEventReply{};
}

// A plain function pointer has no captures, so a suspended operation depends only on the
// parameters in its own frame.
template <class Args, class Reply>
using Operation = Task<Reply> (*)(Service, Args);

// Runs one operation to its reply. The operations answer their own failures; anything
// that still escapes is logged and answered with the empty reply.
template <class Args, class Reply>
Task<void> answerCall(Operation<Args, Reply> operation, Service service, Args args, xpc::XPCReply reply,
                      std::string selector) {
    // Declared outside the try so there is something to encode after a failure: when the operation
    // throws, the assignment never happens and the defaults go out, such as a time of 0 or a value
    // of false.
    Reply message;
    try {
        message = co_await operation(std::move(service), std::move(args));
    } catch (const std::exception& error) {
        LogError(selector + " failed: " + error.what());
    }
    // Success and a logged failure meet here; replying inside the try as well would answer the
    // same call twice.
    reply(contract::encodePayload(message));
}

template <class Args, class Reply>
void serveAsync(xpc::XPCSelectorTable& table, const char* selector, Operation<Args, Reply> operation,
                const Service& service, const runtime::Executor& executor) {
    // The handler outlives this function, so it copies the service pointer and the executor. The
    // selector stays a bare pointer and must name a string that lives as long as the table.
    table.onCall(selector, [operation, service, executor, selector](const std::string& payload, xpc::XPCReply reply) {
        auto args = contract::decodePayload<Args>(payload);
        if (!args) {
            LogWarn(std::string("Undecodable arguments of ") + selector);
            reply.fail(std::string("Undecodable arguments of ") + selector);
            return;
        }
        // The reply is moved into the task, so nothing after this may use it. The selector is
        // copied into a string because the task may still log it after the handler has returned.
        runtime::spawn(executor, answerCall<Args, Reply>(operation, service, std::move(*args), std::move(reply),
                                                         std::string(selector)));
    });
}

}  // namespace

std::shared_ptr<xpc::XPCSelectorTable> makeMainAppApiExport(std::shared_ptr<MainAppApiService> service,
                                                            runtime::Executor executor) {
    namespace sel = contract::mainAppApi;
    auto table = std::make_shared<xpc::XPCSelectorTable>();
    // The argument and reply types are deduced from the operation alone. A selector paired with
    // the wrong operation therefore still compiles, and each pair has to be matched by eye.
    serveAsync(*table, sel::appStateAfter, &appStateAfter, service, executor);
    serveAsync(*table, sel::appState, &appState, service, executor);
    serveAsync(*table, sel::getCurrentFilteringState, &currentFilteringState, service, executor);
    serveAsync(*table, sel::getExtraState, &extraState, service, executor);
    serveAsync(*table, sel::popupPresentationState, &popupPresentationState, service, executor);
    // These two answer at once, without a task.
    table->onCall(sel::isOnboardingCompleted, [service](const std::string&, xpc::XPCReply reply) {
        // The payload is ignored, so no content of it can fail this call. The service is asked
        // inside the handler itself, which means isOnboardingCompleted has to stay quick.
        wire::IsOnboardingCompletedReply message;
        message.set_value(service->isOnboardingCompleted());
        reply(contract::encodePayload(message));
    });
    serveAsync(*table, sel::setProtectionStatus, &setProtectionStatus, service, executor);
    serveAsync(*table, sel::setFilteringStatus, &setFilteringStatus, service, executor);
    serveAsync(*table, sel::addRule, &addRule, service, executor);
    serveAsync(*table, sel::reportSite, &reportSite, service, executor);
    serveAsync(*table, sel::openSafariSettings, &openSafariSettings, service, executor);
    serveAsync(*table, sel::telemetryPageViewEvent, &telemetryPageView, service, executor);
    serveAsync(*table, sel::telemetryActionEvent, &telemetryAction, service, executor);
    // Only acknowledges the notice: no service is involved, but the selector is a call and its
    // sender expects a reply.
    table->onCall(sel::notifyWindowOpened, [](const std::string&, xpc::XPCReply reply) {
        reply(contract::encodePayload(wire::NotifyWindowOpenedReply{}));
    });
    return table;
}

}  // namespace tessiva::app::extensionapi
