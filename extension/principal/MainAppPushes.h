#pragma once

#include <memory>

#include "extension/events/ExternalEventsAdapter.h"
#include "extension/host/MainAppApi.h"

namespace tessiva::extension {

// Hands the main application's pushes, as the XPC client delivers them, and the news
// that it can be reached again to the outside-events adapter that turns them into
// popup store actions.
class MainAppPushes final : public ExtensionSafariApiClientDelegate {
public:
    explicit MainAppPushes(std::weak_ptr<ExternalEventsAdapter> adapter) : adapter_(std::move(adapter)) {}

    void appStateChanged(const app::EBAAppState& state) override {
        if (auto adapter = adapter_.lock()) adapter->appStateChanged(state);
    }
    void setLogLevel(int64_t level) override {
        if (auto adapter = adapter_.lock()) adapter->setLogLevel(level);
    }
    void setTheme(int64_t theme) override {
        if (auto adapter = adapter_.lock()) adapter->setTheme(theme);
    }
    void mainAppLinkRestored() override {
        if (auto adapter = adapter_.lock()) adapter->mainAppLinkRestored();
    }

private:
    std::weak_ptr<ExternalEventsAdapter> adapter_;
};

}  // namespace tessiva::extension
