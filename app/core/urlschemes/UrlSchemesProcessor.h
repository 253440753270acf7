#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/core/lifecycle/AppLifecycle.h"
#include "app/core/urlschemes/OfferedSubscriptions.h"
#include "app/core/urlschemes/UrlComponents.h"
#include "app/storage/settings/UserSettings.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// The web-application windows, as far as the URL commands need them.
class WebViewAppsController {
public:
    virtual ~WebViewAppsController() = default;
    virtual void showSettings() = 0;
    virtual void showOnboarding() = 0;
};

class UrlSchemesProcessor {
public:
    virtual ~UrlSchemesProcessor() = default;
    // Runs the commands of the URLs in order, on the caller's (main) thread.
    virtual void processUrl(const std::vector<std::string>& urls) = 0;
};

// Turns internal-scheme URLs into commands: "restart", "open_settings" (query item
// "page") and "subscribe_filter" (query item "url"). Bad input ends in one log line.
class UrlSchemesProcessorImpl final : public UrlSchemesProcessor {
public:
    struct Dependencies {
        std::shared_ptr<AppLifecycleService> appLifecycleService;
        std::shared_ptr<WebViewAppsController> webViewAppsController;
        std::shared_ptr<UserSettingsProtocol> userSettings;
        std::shared_ptr<EventBus> eventBus;
        // Where a subscription's address is noted as a web page's, not the user's.
        std::shared_ptr<OfferedSubscriptions> offeredSubscriptions;
        runtime::Executor mainExecutor;  // where the subscription request runs
    };

    explicit UrlSchemesProcessorImpl(Dependencies dependencies);

    void processUrl(const std::vector<std::string>& urls) override;
    void processUrl(const UrlComponents& components, const std::string& scheme, const std::string& command);
    void processInternalScheme(const UrlComponents& components, const std::string& path);

private:
    void openSettings(const std::optional<std::string>& page);
    static void requestSubscription(const Dependencies& d, const UrlComponents& components);

    Dependencies d_;
};

}  // namespace tessiva::app
