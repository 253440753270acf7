/*
 * Converts the values carried by application events into the ui messages pushed to the pages.
 * applicationMessageBuilders() fills a struct of callables: filter results and extension types are
 * mapped by the helpers here, while the larger messages come from the services mappers. The only
 * thing the builders keep is the dark-mode probe, held by the theme builder.
 */
#include "app/main/CallbackBuilders.h"

#include "app/services/advanced/AdvancedBlockingServiceImpl.h"
#include "app/services/common/ReplyMappers.h"

namespace tessiva::app {

namespace {

// The switch has no default label, so compilers that check enum switches can point out an
// enumerator without a case. A value outside the enumerators reaches the last return and counts as
// general.
ui::SafariExtensionType extensionType(SafariBlockerType type) {
    switch (type) {
        case SafariBlockerType::general: return ui::SafariExtensionType_general;
        case SafariBlockerType::privacy: return ui::SafariExtensionType_privacy;
        case SafariBlockerType::security: return ui::SafariExtensionType_security;
        case SafariBlockerType::socialWidgetsAndAnnoyances: return ui::SafariExtensionType_social;
        case SafariBlockerType::other: return ui::SafariExtensionType_other;
        case SafariBlockerType::custom: return ui::SafariExtensionType_custom;
        case SafariBlockerType::advanced: return ui::SafariExtensionType_brakvel_for_safari;
    }
    return ui::SafariExtensionType_general;
}

// Updated filters come first and failed ones after them, so two updates and one error give three
// entries, the last with success false and an empty version. Ids are narrowed to 32 bits and must
// fit in them.
ui::FiltersStatus filtersStatus(const flm::FiltersUpdateResult& result) {
    ui::FiltersStatus message;
    for (const auto& filter : result.updatedList) {
        auto* status = message.add_status();
        status->set_id(static_cast<int32_t>(filter.filterId));
        status->set_version(filter.version);
        status->set_success(true);
    }
    for (const auto& error : result.filtersErrors) {
        auto* status = message.add_status();
        status->set_id(static_cast<int32_t>(error.filterID));
        status->set_success(false);
        status->set_version("");
    }
    // Failures travel in the per-filter flags: one failed list does not fail the update.
    message.set_error(false);
    return message;
}

}  // namespace

webui::CallbackMessageBuilders applicationMessageBuilders(std::function<bool()> systemIsDark) {
    webui::CallbackMessageBuilders b;
    b.filtersStatus = filtersStatus;
    b.safariExtensionUpdate = [](const CurrentExtensionState& state) {
        ui::SafariExtensionUpdate message;
        message.set_type(extensionType(state.type));
        *message.mutable_state() = services::makeSafariExtensionMessage(state);
        return message;
    };
    b.effectiveTheme = [systemIsDark = std::move(systemIsDark)](Theme theme) {
        // The probe runs at each conversion, so a changed desktop theme is picked up, and only for
        // the system setting. An empty probe counts as not dark.
        return services::effectiveTheme(theme, theme == Theme::system && systemIsDark && systemIsDark());
    };
    b.importStatus = [](const ImportStatusDTO& status) {
        ui::ImportStatus message;
        message.set_success(status.success);
        for (int64_t id : status.consentFiltersIds) message.add_filters_ids(static_cast<int32_t>(id));
        for (const auto& item : status.leftOut) message.add_left_out(item);
        return message;
    };
    b.userRules = [](const std::vector<flm::FilterRule>& rules) { return services::makeUserRulesMessage(rules); };
    b.filtersIndex = [](const FiltersIndex& index) { return services::makeFiltersIndexMessage(index); };
    b.urlFilterState = [](const URLFilterUIState& state) { return services::makeURLFilterStateMessage(state); };
    return b;
}

}  // namespace tessiva::app
