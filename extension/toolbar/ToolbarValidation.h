#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "extension/events/ExternalEventsAdapter.h"
#include "extension/popup/store/PopupStore.h"
#include "extension/stats/BrowserPages.h"
#include "extension/stats/PerTabStatsTracker.h"
#include "extension/toolbar/ToolbarItem.h"

namespace tessiva::extension {

// The answer to the browser's toolbar validation of one window: icon and badge from
// the popup store's snapshot, the active page's counters and the badge setting; for
// the active window, the tab context goes on to the popup store.
class ToolbarValidation {
public:
    // Whether the item is enabled, and the badge text.
    using Handler = std::function<void(bool enabled, std::string badgeText)>;

    struct Dependencies {
        std::shared_ptr<ToolbarWindows> windows;
        std::shared_ptr<BrowserPages> pages;
        std::shared_ptr<PerTabStatsTracker> tracker;
        std::shared_ptr<PopupStore> store;
        std::shared_ptr<app::SharedSettingsStorage> sharedSettings;
        std::shared_ptr<ExternalEventsAdapter> events;
    };

    explicit ToolbarValidation(Dependencies dependencies);

    // Runs on the main actor (the caller's executor); `handler` is called exactly once.
    runtime::Task<void> validate(std::shared_ptr<SafariWindow> window, Handler handler);

private:
    Dependencies d_;
};

}  // namespace tessiva::extension
