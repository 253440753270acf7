#pragma once

#include <any>
#include <optional>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"

namespace tessiva::app::menu::testing {

struct RecordingApps final : WebViewAppsController {
    void showSettings() override { ++settingsShown; }
    void showOnboarding() override {}
    int settingsShown = 0;
};

struct RecordingBus final : EventBus {
    void post(AppEvent event, std::optional<std::any> payload) override {
        events.push_back(event);
        // Only the presence of a payload is kept, since std::any has no equality to compare by.
        // The entry has the same index as its event in events.
        payloads.push_back(payload.has_value());
    }
    std::vector<AppEvent> events;
    std::vector<bool> payloads;
};

}  // namespace tessiva::app::menu::testing
