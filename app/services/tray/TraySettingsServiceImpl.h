/*
 * Declares the tray panel's service and the dependencies it is built from. The public methods take
 * a request and a reply callback, while the private coroutines do the work for the settings calls.
 * Dependencies are moved in at construction and used through deps_ for each request.
 */
#pragma once

#include <functional>
#include <memory>

#include "app/core/info/ProductInfo.h"
#include "app/core/updater/AppUpdater.h"
#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/protection/ProtectionService.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/statistics/StatisticsService.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app::services {

struct TraySettingsServiceDependencies {
    std::shared_ptr<ProtectionService> protectionService;
    std::shared_ptr<AppUpdater> appUpdater;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService;
    std::shared_ptr<HealthCheckAttentionProvider> healthCheckAttentionProvider;
    std::shared_ptr<StatisticsService> statisticsService;
    std::shared_ptr<SystemInfoManager> systemInfoManager;
    std::shared_ptr<URLFilterInstalledStateProvider> urlFilterInstalledState;
    // Called for each snapshot, so a changed answer shows up in the next one. It must not be
    // empty, and neither must language.
    std::function<bool()> experimentalSystemWideProtection;
    std::function<std::string()> language;
    // Gives the wall time against which the age of the last filters update is measured.
    std::shared_ptr<runtime::Clock> clock;
    runtime::Executor mainExecutor;
};

// The tray panel: one snapshot of what it shows, the protection switch, hidden stories
// and the blocked-request counters.
class TraySettingsServiceImpl final : public ui::TraySettingsService {
public:
    explicit TraySettingsServiceImpl(TraySettingsServiceDependencies dependencies);

    void getTraySettings(const ui::EmptyValue&, ReplyCallback<ui::GlobalSettings> reply) override;
    void updateTraySettings(const ui::GlobalSettings& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getStatistics(const ui::StatisticsRequest& request, ReplyCallback<ui::StatisticsResponse> reply) override;

private:
    runtime::Task<ui::GlobalSettings> snapshot();
    // Parameters are taken by value because a coroutine keeps its own copies across the await,
    // where references could dangle.
    runtime::Task<ui::EmptyValue> apply(bool enabled, std::vector<std::string> hiddenStories);

    TraySettingsServiceDependencies deps_;
};

}  // namespace tessiva::app::services
