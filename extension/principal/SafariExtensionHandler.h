#pragma once

#include <memory>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "extension/browser/Browser.h"
#include "extension/host/AdvancedBlockerHandler.h"
#include "extension/host/ElementPickerSessions.h"
#include "extension/host/MainAppDiscovery.h"
#include "extension/host/SafariApiInteractor.h"
#include "extension/host/SafariApp.h"
#include "extension/principal/CompanionScript.h"
#include "extension/principal/HostActors.h"

namespace tessiva::extension {

// What every handler takes from the process's service container.
struct HandlerServices {
    std::shared_ptr<SafariApiInteractor> safariApi;
    std::shared_ptr<app::SharedSettingsStorage> sharedSettingsStorage;
    std::shared_ptr<AdvancedBlockerHandler> advancedBlockerHandler;
    std::shared_ptr<MainAppDiscovery> appDiscovery;
    std::shared_ptr<SafariApp> safariApp;
    std::shared_ptr<CompanionScript> companionScript;
    // Rules from pages are taken only inside a picker session; none: never.
    std::shared_ptr<ElementPickerSessions> pickerSessions;
    HostActors actors;
};

// The extension's answer to the browser: page-script messages, blocked-resource
// reports, navigations and toolbar validation. It keeps no state of its own besides
// its toolbar throttle; whatever waits runs in tasks it does not keep. Failures are
// logged and never reported to the page or the browser.
class SafariExtensionHandler final : public ExtensionEntryPoints {
public:
    explicit SafariExtensionHandler(HandlerServices services);
    ~SafariExtensionHandler() override;

    void messageReceived(const std::string& name, std::shared_ptr<BrowserPage> page,
                         std::optional<UserInfo> userInfo) override;
    void blockedResources(const std::string& contentBlockerIdentifier, const std::vector<std::string>& urls,
                          std::shared_ptr<BrowserPage> page) override;
    void pageWillNavigate(std::shared_ptr<BrowserPage> page, std::optional<std::string> url) override;
    void pageClosed(std::shared_ptr<BrowserPage> page) override;
    void validateToolbarItem(std::shared_ptr<BrowserWindow> window, ToolbarValidationHandler handler) override;

    // The content blocker behind an identifier; none for any other text.
    static std::optional<app::SafariBlockerType> blockerType(const std::string& contentBlockerIdentifier);

private:
    static runtime::Task<void> logReceived(std::string name, std::shared_ptr<BrowserPage> page, std::string userInfo);
    static runtime::Task<void> addRule(std::shared_ptr<SafariApiInteractor> safariApi, std::string rule,
                                       std::string pageUrl);
    static runtime::Task<void> processBrakvelExtra(HandlerServices services, std::shared_ptr<BrowserPage> page,
                                                   UserInfo userInfo);
    static runtime::Task<void> subscribe(std::shared_ptr<MainAppDiscovery> discovery, std::string url);

    HandlerServices services_;
    std::shared_ptr<ToolbarRefreshThrottle> toolbarThrottler_;
};

}  // namespace tessiva::extension
