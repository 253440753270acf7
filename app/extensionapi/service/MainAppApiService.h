#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "app/extensionapi/service/SiteFilteringRules.h"
#include "app/extensionapi/service/SiteReportLinks.h"
#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/services/ports/TelemetryPorts.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/safari/ExtensionPreferences.h"
#include "app/storage/settings/UserSettings.h"
#include "app/storage/state/ExtensionStateObjects.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app::extensionapi {

using tessiva::extensionapi::ApiError;

struct MainAppApiDependencies {
    std::shared_ptr<SiteReportLinks> supportService;
    std::shared_ptr<FlmApi::UserRules> filtersSupervisor;
    std::shared_ptr<services::ProtectionService> protectionService;
    std::shared_ptr<SafariExtensionStatusManager> safariExtensionStatusManager;
    std::shared_ptr<const UrlFilteringChecker> urlFilteringChecker;
    std::shared_ptr<UserSettingsManager> userSettings;
    std::shared_ptr<services::TelemetrySender> telemetry;
    std::shared_ptr<HealthCheckAttentionProvider> healthCheckAttentionProvider;
    // The browser's settings for the product's extensions (the blockers' preferences window).
    std::shared_ptr<services::ExtensionPreferences> extensionPreferences;
    std::shared_ptr<EventBus> eventBus;
    std::shared_ptr<runtime::Clock> clock;
    // The user rules' version (flm::userRulesVersion): while it stays, the per-site
    // answers are kept. Every answer reads the rules when empty.
    std::function<uint64_t()> userRulesVersion;
};

// What the extension may read and ask of the main application, over the real services.
// Every operation ends with its answer; failures of the services it calls are logged
// and answered as the API defines, never thrown.
class MainAppApiService {
public:
    // The time stamp of a change together with the error when it failed.
    struct TimedAnswer {
        double time = 0;  // seconds since 1970
        std::optional<ApiError> error;
    };
    struct ReportAnswer {
        std::optional<std::string> address;
        std::optional<ApiError> error;
    };

    explicit MainAppApiService(MainAppApiDependencies dependencies);

    // The argument is logged and otherwise ignored: waiting for a later state is not supported.
    EBAAppState appState(std::optional<double> after = std::nullopt) const;
    runtime::Task<EBACurrentFilteringState> currentFilteringState(std::string url);
    runtime::Task<bool> extraState(std::string url);
    runtime::Task<bool> popupPresentationState();
    bool isOnboardingCompleted() const;
    runtime::Task<double> setProtectionStatus(bool enabled);
    runtime::Task<TimedAnswer> setFilteringStatus(std::string url, bool enabled);
    // `pageUrl`: the page the rule came from; a call without it is refused.
    runtime::Task<std::optional<ApiError>> addRule(std::string rule, std::optional<std::string> pageUrl);
    runtime::Task<ReportAnswer> reportSite(std::string url);
    runtime::Task<std::optional<ApiError>> openSafariSettings();
    runtime::Task<void> telemetryPageViewEvent(std::string screenName);
    runtime::Task<void> telemetryActionEvent(std::string screenName, std::string action);

    // Whether the user rules switch filtering off for the page's site. Pages without a
    // usable host are filtered.
    runtime::Task<bool> isFilteringDisabled(std::string url);

private:
    runtime::Task<std::vector<std::string>> enabledUserRuleTexts();
    // Posts "UserFilterChange" with every user rule.
    runtime::Task<void> notifyUserRulesChanged();
    runtime::Task<bool> applyEdit(SiteFilteringRules::Edit edit, bool enable);
    double secondsSince1970() const;

    // The per-site answers of one version of the user rules; the page-load check runs
    // once per site and version.
    struct SiteCache {
        uint64_t version = 0;
        std::unordered_map<std::string, bool> disabled;
    };
    std::optional<bool> cachedAnswer(const std::string& host, uint64_t version);
    void keepAnswer(const std::string& host, uint64_t version, bool disabled);

    MainAppApiDependencies deps_;
    SiteFilteringRules siteRules_;
    std::mutex cacheMutex_;
    std::optional<SiteCache> cache_;
};

}  // namespace tessiva::app::extensionapi
