/*
 * Turns the filter service's raw state into the state the web UI shows, and separately into a text
 * section for the support report. The assembler's public call moves onto its actor, awaits the
 * service, then reads the metadata, intent and level providers and merges their answers. A service
 * that throws yields the shared fallback before a provider is asked. The report formatter needs no
 * assembler and works from its arguments alone.
 */
#include "app/urlfilter/state/URLFilterUIState.h"

#include <ctime>

#include <fmt/format.h>

namespace tessiva::app {

using runtime::Task;

const URLFilterUIState& URLFilterUIState::fallback() {
    static const URLFilterUIState state{};
    return state;
}

namespace {

std::string formatUTC(URLFilterDate date) {
    // Rounds down rather than towards zero, so fractional times before 1970 stay in the right
    // second: -0.5 becomes -1, which is 23:59:59 and not 00:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r ignores the TZ setting and gives null when the year does not fit in an int.
    if (!::gmtime_r(&t, &utc)) return "Unknown";
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

std::string diagnosticsSection(const URLFilterState& state, URLFilterProtectionLevel protectionLevel,
                               std::optional<int64_t> rulesCount, std::optional<URLFilterDate> lastUpdate) {
    return fmt::format(
        "System Wide Protection:\n    Enabled: {}\n    Protection level: {}\n    Status: {}\n    Rules count: {}\n"
        "    Last update: {}\n    Last disconnect error: {}",
        state.enabled ? "Yes" : "No", name(protectionLevel), name(state.status),
        rulesCount ? std::to_string(*rulesCount) : std::string("Unknown"),
        lastUpdate ? formatUTC(*lastUpdate) : std::string("Unknown"),
        state.lastDisconnectError ? std::string(name(state.lastDisconnectError)) : std::string("None"));
}

Task<URLFilterUIState> URLFilterStateAssembler::uiState() {
    return isolated<URLFilterUIState>([this] { return uiStateIsolated(); });
}

Task<URLFilterUIState> URLFilterStateAssembler::uiStateIsolated() {
    std::optional<URLFilterState> fetched;
    try {
        fetched = co_await deps_.urlFilterService->getState();
    } catch (...) {
        // The no-op service always lands here; the UI shows filtering off.
    }
    if (!fetched) co_return URLFilterUIState::fallback();
    const URLFilterState& state = *fetched;
    const auto metadata = deps_.bloomMetadataProvider();
    const bool intent = deps_.userIntentProvider();
    // An error counts only while the user wants the filter on; with the intent off, a leftover
    // error shows as loading.
    const bool failed = intent && state.lastDisconnectError.has_value();

    URLFilterUIState ui;
    ui.enabled = state.enabled;
    switch (state.status) {
        case URLFilterRawStatus::running: ui.status = URLFilterUIStatus::running; break;
        case URLFilterRawStatus::starting:
        case URLFilterRawStatus::stopping: ui.status = URLFilterUIStatus::loading; break;
        case URLFilterRawStatus::invalid:
        case URLFilterRawStatus::stopped:
        case URLFilterRawStatus::unknown:
            if (!failed) {
                ui.status = URLFilterUIStatus::loading;
                break;
            }
            // A failed filter is shown as off even when the service still reports it enabled.
            ui.enabled = false;
            ui.status = URLFilterUIStatus::error;
            // The error is compared first, so other failures never wait for a DNS lookup.
            if (state.lastDisconnectError == URLFilterError::serverSetupIncomplete &&
                co_await deps_.iCloudDomainBlockageChecker->isICloudDomainBlocked())
                ui.status = URLFilterUIStatus::dnsError;
            break;
    }
    ui.protectionLevel = deps_.protectionLevelProvider();
    ui.isInstalled = state.serverURL.has_value();
    ui.userIntentEnabled = intent;
    // Without metadata, ui.info keeps its default value.
    if (metadata) ui.info = URLFilterInfo{metadata->rulesCount, metadata->timeUpdated};
    co_return ui;
}

}  // namespace tessiva::app
