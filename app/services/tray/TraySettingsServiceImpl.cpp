/*
 * Answers the tray panel's three requests from the injected services. Reading and updating the
 * settings go through replyFromTask on the main executor, which runs snapshot() or apply() and
 * passes the result to the reply. Statistics take no task: they are read and answered before the
 * call returns. The tasks capture this, so the service must outlive the requests it has started.
 */
#include "app/services/tray/TraySettingsServiceImpl.h"

#include <algorithm>
#include <cmath>

#include "app/services/settings/SettingsServiceImpl.h"

namespace tessiva::app::services {

namespace {

// Takes an int so that a number outside the enum can be handled too: 77 falls to the default and
// counts as the whole period, as does the explicit "all" value.
StatisticsPeriod periodOf(int period) {
    switch (period) {
        case ui::StatisticsPeriod_day: return StatisticsPeriod::day;
        case ui::StatisticsPeriod_week: return StatisticsPeriod::week;
        case ui::StatisticsPeriod_month: return StatisticsPeriod::month;
        case ui::StatisticsPeriod_year: return StatisticsPeriod::year;
        default: return StatisticsPeriod::all;
    }
}

}  // namespace

TraySettingsServiceImpl::TraySettingsServiceImpl(TraySettingsServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void TraySettingsServiceImpl::getTraySettings(const ui::EmptyValue&, ReplyCallback<ui::GlobalSettings> reply) {
    replyFromTask<ui::GlobalSettings>(deps_.mainExecutor, "getTraySettings(_:_:)", std::move(reply),
                                      [this] { return snapshot(); });
}

void TraySettingsServiceImpl::updateTraySettings(const ui::GlobalSettings& request,
                                                 ReplyCallback<ui::EmptyValue> reply) {
    replyFromTask<ui::EmptyValue>(
        deps_.mainExecutor, "updateTraySettings(_:_:)", std::move(reply),
        [this, enabled = request.enabled(),
         stories = std::vector<std::string>(request.hidden_stories().begin(), request.hidden_stories().end())] {
            return apply(enabled, stories);
        });
}

void TraySettingsServiceImpl::getStatistics(const ui::StatisticsRequest& request,
                                            ReplyCallback<ui::StatisticsResponse> reply) {
    const StatisticsPeriod period = periodOf(request.period());
    ui::StatisticsResponse response;
    auto* statistics = response.mutable_statistics();
    statistics->set_adsblocked(deps_.statisticsService->getAdsBlockedTotal(period));
    statistics->set_privacyblocked(deps_.statisticsService->getStatistics(period, SafariBlockerType::privacy));
    reply(response);
}

runtime::Task<ui::GlobalSettings> TraySettingsServiceImpl::snapshot() {
    // Awaited before the first field is read, so the values below are all taken after the refresh.
    co_await deps_.urlFilterInstalledState->refreshInstalledState();
    const auto& service = *deps_.userSettingsService;
    const auto& user = *service.userSettingsManager();
    const double now = std::chrono::duration<double>(deps_.clock->wallNow().time_since_epoch()).count();
    const double lastUpdate = service.lastFiltersUpdateTime.get().unixSeconds;

    ui::GlobalSettings settings;
    settings.set_enabled(deps_.protectionService->isProtectionEnabled());
    settings.set_newversionavailable(!deps_.appUpdater->availableVersion().empty());
    settings.set_releasevariant(ui::ReleaseVariants_standAlone);
    settings.set_language(deps_.language());
    settings.set_debug_logging(service.currentSettings().debugLogging);
    settings.set_allow_telemetry(user.allowTelemetry());
    settings.set_theme(themeMessage(user.themeOption()));
    // Seconds become milliseconds, so 1.5 is sent as 1500. A time before 1970 is sent as 0.
    settings.set_last_filters_update_timestamp_ms(static_cast<int64_t>(std::max(0.0, lastUpdate * 1000)));
    for (auto& story : service.hiddenStoriesData.get()) settings.add_hidden_stories(story);
    // The status says whether the login item needs attention: enabled is its negation.
    settings.set_login_item_enabled(!deps_.healthCheckAttentionProvider->loginItemStatus());
    // 604800 is seven days in seconds, and exactly seven days does not count as more. A stored
    // time of 0 gives a huge age and so true; a time in the future is clamped to age 0 and gives
    // false.
    settings.set_last_update_more_seven_days(std::max(0.0, now - lastUpdate) > 604800);
    settings.set_macos_25_or_lower(deps_.systemInfoManager->isMacOS25OrLower());
    settings.set_experimental_system_wide_protection_enabled(deps_.experimentalSystemWideProtection());
    co_return settings;
}

runtime::Task<ui::EmptyValue> TraySettingsServiceImpl::apply(bool enabled, std::vector<std::string> hiddenStories) {
    // The switch comes first: if it throws, the hidden stories are left as they were.
    co_await deps_.protectionService->setProtectionEnabled(enabled);
    deps_.userSettingsService->hiddenStoriesData.set(hiddenStories);
    co_return ui::EmptyValue{};
}

}  // namespace tessiva::app::services
