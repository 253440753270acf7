/*
 * Answers the settings page's calls for advanced protection. The plain switches read or write the
 * settings directly and reply before they return. The URL-filter calls become coroutines handed to
 * replyFromTask with the main executor, and those that change the filter go through runStep and
 * stepOutcome, which turn an exception into a log line and a failure answer. Reading the state and
 * retrying skip that conversion. The tasks hold copies of what they need from the dependencies and
 * the request, so they do not reach back into the service object.
 */
#include "app/services/advanced/AdvancedBlockingServiceImpl.h"

namespace tessiva::app::services {

namespace {

ui::BoolValue boolValue(bool value) {
    ui::BoolValue message;
    message.set_value(value);
    return message;
}

// Takes a plain int because the message may carry a number outside the enum. Anything but safe and
// family, 42 for example, becomes essential.
URLFilterProtectionLevel levelOf(int level) {
    if (level == ui::URLFilterProtectionLevel_safe) return URLFilterProtectionLevel::safe;
    if (level == ui::URLFilterProtectionLevel_family) return URLFilterProtectionLevel::family;
    return URLFilterProtectionLevel::essential;
}

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the step suspends and the caller's lambda is gone.
runtime::Task<ui::OptionalError> stepOutcome(std::function<runtime::Task<void>()> step, std::string failure) {
    try {
        // The step is called as well as awaited inside the try, so an exception thrown before a
        // task is returned is handled like one from the task.
        co_await step();
    } catch (...) {
        // The details go to the log alone; the answer just says that the step failed.
        LogError(failure + errorText(std::current_exception()));
        co_return optionalError(true);
    }
    co_return success();
}

// `source` is held by value for the whole await. If it is a lambda coroutine, its captures live in
// that function object and must outlast the suspension.
runtime::Task<ui::URLFilterState> stateMessage(std::function<runtime::Task<URLFilterUIState>()> source) {
    const URLFilterUIState state = co_await source();
    co_return makeURLFilterStateMessage(state);
}

// The shared pointer in the frame keeps the service alive while the restore runs. Nothing is
// caught here, so a failure passes on to replyFromTask.
runtime::Task<ui::EmptyValue> restore(std::shared_ptr<URLFilterService> service) {
    co_await service->restoreIntentIfNeeded();
    co_return ui::EmptyValue{};
}

}  // namespace

ui::URLFilterState makeURLFilterStateMessage(const URLFilterUIState& state) {
    ui::URLFilterState message;
    message.set_enabled(state.enabled);
    message.set_protection_level(state.protectionLevel == URLFilterProtectionLevel::safe     ? ui::URLFilterProtectionLevel_safe
                                 : state.protectionLevel == URLFilterProtectionLevel::family ? ui::URLFilterProtectionLevel_family
                                                                                             : ui::URLFilterProtectionLevel_essential);
    // There is no default branch, so a compiler with switch warnings on can point out a status
    // added later without a mapping.
    switch (state.status) {
        case URLFilterUIStatus::error: message.set_status(ui::URLFilterStatus_error); break;
        case URLFilterUIStatus::dnsError: message.set_status(ui::URLFilterStatus_dns_error); break;
        case URLFilterUIStatus::loading: message.set_status(ui::URLFilterStatus_loading); break;
        case URLFilterUIStatus::running: message.set_status(ui::URLFilterStatus_running); break;
    }
    message.set_is_installed(state.isInstalled);
    message.set_user_intent_enabled(state.userIntentEnabled);
    // Asking for the mutable submessage creates it, so the reply has an info part even when
    // neither field below is known.
    auto* info = message.mutable_info();
    // Tests whether a count is present, not its value: a known count of 0 is sent, while an
    // unknown one leaves the field unset.
    if (state.info.rulesCount) info->set_rules_count(static_cast<uint32_t>(*state.info.rulesCount));
    // The cast drops the fraction of the count, so 1714557600.9 is sent as 1714557600.
    if (state.info.lastUpdate)
        info->set_last_update(static_cast<int64_t>(state.info.lastUpdate->time_since_epoch().count()));
    return message;
}

AdvancedBlockingServiceImpl::AdvancedBlockingServiceImpl(AdvancedBlockingServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void AdvancedBlockingServiceImpl::getAdvancedRules(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) {
    reply(boolValue(deps_.userSettingsService->sharedSettingsStorage()->advancedRules()));
}

void AdvancedBlockingServiceImpl::updateAdvancedRules(const ui::BoolValue& request,
                                                      ReplyCallback<ui::EmptyValue> reply) {
    // Stored before the reply, so a page that reads the switch again on receiving the answer gets
    // the new value. This switch lives in the shared storage, unlike the ones kept by the settings
    // manager.
    deps_.userSettingsService->sharedSettingsStorage()->setAdvancedRules(request.value());
    reply(ui::EmptyValue{});
}

void AdvancedBlockingServiceImpl::getBrakvelExtra(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) {
    reply(boolValue(deps_.userSettingsService->userSettingsManager()->brakvelExtra()));
}

void AdvancedBlockingServiceImpl::updateBrakvelExtra(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->userSettingsManager()->setBrakvelExtra(request.value());
    reply(ui::EmptyValue{});
}

void AdvancedBlockingServiceImpl::getMailProtection(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) {
    reply(boolValue(false));
}

// The requested value is ignored, yet the reply is still given so that the caller is not left
// waiting.
void AdvancedBlockingServiceImpl::updateMailProtection(const ui::BoolValue&, ReplyCallback<ui::EmptyValue> reply) {
    reply(ui::EmptyValue{});
}

void AdvancedBlockingServiceImpl::getRealTimeFiltersUpdate(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) {
    reply(boolValue(deps_.userSettingsService->userSettingsManager()->realTimeFiltersUpdate()));
}

void AdvancedBlockingServiceImpl::updateRealTimeFiltersUpdate(const ui::BoolValue& request,
                                                              ReplyCallback<ui::EmptyValue> reply) {
    // Goes through the settings service, whereas the getter reads the manager directly; the other
    // switches here use one object for both.
    deps_.userSettingsService->setRealTimeFiltersUpdate(request.value());
    reply(ui::EmptyValue{});
}

void AdvancedBlockingServiceImpl::getURLFilterState(const ui::EmptyValue&, ReplyCallback<ui::URLFilterState> reply) {
    replyFromTask<ui::URLFilterState>(deps_.mainExecutor, "getURLFilterState(_:_:)", std::move(reply),
                                      [source = deps_.urlFilterUIState] { return stateMessage(source); });
}

void AdvancedBlockingServiceImpl::setURLFilterEnabled(const ui::BoolValue& request,
                                                      ReplyCallback<ui::OptionalError> reply) {
    auto service = deps_.urlFilterService;
    // The flag is copied out of the request now, because the step may run after the request
    // reference has ended.
    runStep("setURLFilterEnabled(_:_:)", "Failed to update URLFilter configuration: ",
            [service, enabled = request.value()] { return service->setEnabledByUser(enabled); }, std::move(reply));
}

void AdvancedBlockingServiceImpl::retryURLFilter(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    // Answers with an empty value, so the page learns the outcome by reading the state again, not
    // from this reply.
    replyFromTask<ui::EmptyValue>(deps_.mainExecutor, "retryURLFilter(_:_:)", std::move(reply),
                                  [service = deps_.urlFilterService] { return restore(service); });
}

void AdvancedBlockingServiceImpl::requestUpdateURLFilterProtectionLevel(const ui::URLFilterProtectionLevelUpdate& request,
                                                                        ReplyCallback<ui::OptionalError> reply) {
    auto service = deps_.urlFilterService;
    runStep("requestUpdateURLFilterProtectionLevel(_:_:)", "Failed to update URLFilter protection level: ",
            [service, level = levelOf(request.protection_level())] { return service->setProtectionLevel(level); },
            std::move(reply));
}

void AdvancedBlockingServiceImpl::resetURLFilterCache(const ui::EmptyValue&, ReplyCallback<ui::OptionalError> reply) {
    auto service = deps_.urlFilterService;
    runStep("resetURLFilterCache(_:_:)", "Failed to reset URLFilter cache: ", [service] { return service->resetCache(); },
            std::move(reply));
}

void AdvancedBlockingServiceImpl::removeURLFilter(const ui::EmptyValue&, ReplyCallback<ui::OptionalError> reply) {
    auto service = deps_.urlFilterService;
    runStep("removeURLFilter(_:_:)", "Failed to remove URLFilter configuration: ",
            [service] { return service->removeConfiguration(); }, std::move(reply));
}

void AdvancedBlockingServiceImpl::getURLFilterSeen(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) {
    // The setting is passed on as it stands, without inversion, and the setter below stores the
    // value the same way.
    reply(boolValue(deps_.userSettingsService->userSettingsManager()->urlFilterIsNew()));
}

void AdvancedBlockingServiceImpl::updateURLFilterSeen(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->userSettingsManager()->setUrlFilterIsNew(request.value());
    reply(ui::EmptyValue{});
}

void AdvancedBlockingServiceImpl::runStep(const char* method, const char* failure, Step step,
                                          ReplyCallback<ui::OptionalError> reply) {
    // `failure` is copied into a string owned by the task, which therefore does not depend on the
    // caller's pointer staying valid.
    replyFromTask<ui::OptionalError>(deps_.mainExecutor, method, std::move(reply),
                                     [step = std::move(step), text = std::string(failure)] {
                                         return stepOutcome(step, text);
                                     });
}

}  // namespace tessiva::app::services
