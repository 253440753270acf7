/*
 * Declares the service that connects the page's advanced-protection calls with the user settings
 * and the URL filter, together with the objects it works on. Calls for plain switches are answered
 * from the settings, while URL-filter calls run as tasks on the given executor. Each call takes a
 * reply callback, and failures of URL-filter changes come back in an OptionalError, not as
 * exceptions.
 */
#pragma once

#include <functional>
#include <memory>

#include "app/services/common/ServiceReply.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "app/urlfilter/state/URLFilterUIState.h"

namespace tessiva::app::services {

// Passed by value and kept for the life of the service. The pointers are used without a null
// check, so both must be set, and so must the state source.
struct AdvancedBlockingServiceDependencies {
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService;
    std::shared_ptr<URLFilterService> urlFilterService;
    // A function and not a stored value, so each state request assembles a fresh one.
    std::function<runtime::Task<URLFilterUIState>()> urlFilterUIState;  // the state assembler
    runtime::Executor mainExecutor;
};

// Also fills the info part when nothing is known about the rules; the count and the update time
// are set just when they have values.
ui::URLFilterState makeURLFilterStateMessage(const URLFilterUIState& state);

// Advanced protection: advanced rules, the companion script, real-time updates, Mail
// protection (always off) and system URL filtering.
class AdvancedBlockingServiceImpl final : public ui::AdvancedBlockingService {
public:
    explicit AdvancedBlockingServiceImpl(AdvancedBlockingServiceDependencies dependencies);

    void getAdvancedRules(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) override;
    void updateAdvancedRules(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getBrakvelExtra(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) override;
    void updateBrakvelExtra(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getMailProtection(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) override;
    // Accepts a value and answers normally, but changes nothing.
    void updateMailProtection(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getRealTimeFiltersUpdate(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) override;
    void updateRealTimeFiltersUpdate(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getURLFilterState(const ui::EmptyValue&, ReplyCallback<ui::URLFilterState> reply) override;
    void setURLFilterEnabled(const ui::BoolValue& request, ReplyCallback<ui::OptionalError> reply) override;
    void retryURLFilter(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    // A level outside the known ones is treated as essential and not refused.
    void requestUpdateURLFilterProtectionLevel(const ui::URLFilterProtectionLevelUpdate& request,
                                               ReplyCallback<ui::OptionalError> reply) override;
    void resetURLFilterCache(const ui::EmptyValue&, ReplyCallback<ui::OptionalError> reply) override;
    void removeURLFilter(const ui::EmptyValue&, ReplyCallback<ui::OptionalError> reply) override;
    void getURLFilterSeen(const ui::EmptyValue&, ReplyCallback<ui::BoolValue> reply) override;
    void updateURLFilterSeen(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;

private:
    using Step = std::function<runtime::Task<void>()>;
    // Runs one URL-filter step on the main actor; a failure is logged with `failure`
    // and answered with an empty failure message.
    void runStep(const char* method, const char* failure, Step step, ReplyCallback<ui::OptionalError> reply);

    // URL-filter tasks copy the members they need from here.
    AdvancedBlockingServiceDependencies deps_;
};

}  // namespace tessiva::app::services
