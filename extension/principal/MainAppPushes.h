#pragma once

#include <memory>

#include "extension/events/ExternalEventsAdapter.h"
#include "extension/host/MainAppApi.h"
#include "extension/host/SiteRulesState.h"

namespace tessiva::extension {

// Hands the main application's pushes, as the XPC client delivers them, and the news
// that it can be reached again to the outside-events adapter that turns them into
// popup store actions. Either may mean that sites get other rules now: the browser
// hears of it at once.
class MainAppPushes final : public ExtensionSafariApiClientDelegate {
public:
    explicit MainAppPushes(std::weak_ptr<ExternalEventsAdapter> adapter, std::weak_ptr<SiteRulesState> siteRules = {})
        : adapter_(std::move(adapter)), siteRules_(std::move(siteRules)) {}

    void appStateChanged(const app::EBAAppState& state) override {
        if (auto siteRules = siteRules_.lock()) siteRules->check();
        if (auto adapter = adapter_.lock()) adapter->appStateChanged(state);
    }
    void setLogLevel(int64_t level) override {
        if (auto adapter = adapter_.lock()) adapter->setLogLevel(level);
    }
    void setTheme(int64_t theme) override {
        if (auto adapter = adapter_.lock()) adapter->setTheme(theme);
    }
    void mainAppLinkRestored() override {
        if (auto siteRules = siteRules_.lock()) siteRules->check();
        if (auto adapter = adapter_.lock()) adapter->mainAppLinkRestored();
    }

private:
    std::weak_ptr<ExternalEventsAdapter> adapter_;
    std::weak_ptr<SiteRulesState> siteRules_;
};

}  // namespace tessiva::extension
