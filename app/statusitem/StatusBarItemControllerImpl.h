#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/menu/AppMenu.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/statusitem/StatusItem.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/UserSettings.h"
#include "app/webui/controllers/StatusBarItemController.h"
#include "app/webui/rpc/ScriptPorts.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app::statusitem {

// The status item with the state the controller keeps beside it.
class StatusBarItemView {
public:
    explicit StatusBarItemView(std::unique_ptr<StatusItem> item) : statusItem(std::move(item)) {}
    // The icon's frame on screen; logs what it read.
    webui::Rect globalRect() const;

    std::unique_ptr<StatusItem> statusItem;
    bool highlighted = false;
};

// The menu-bar icon: its image follows the protection switch, it is visible when the
// user wants it in the menu bar and the first run is over, a click toggles the tray
// panel and a right (or Control) click opens the short menu. Created once; the item
// appears on the first updateStatusBarIcon() and is never removed. Main thread.
class StatusBarItemControllerImpl final : public webui::StatusBarItemController,
                                          public services::StatusBarItemController,
                                          public std::enable_shared_from_this<StatusBarItemControllerImpl> {
public:
    struct Dependencies {
        std::shared_ptr<StatusBar> statusBar;
        std::shared_ptr<SharedSettingsStorage> storage;
        std::shared_ptr<UserSettingsManager> userSettingsManager;
        std::shared_ptr<webui::ScreenProvider> screens;
        std::shared_ptr<runtime::Clock> clock;
        std::shared_ptr<webui::MainQueue> mainQueue;
        // Builds the short menu of the icon (About, Preferences, Quit).
        std::function<std::shared_ptr<menu::AppMenu>()> makeStatusBarMenu;
    };
    static std::shared_ptr<StatusBarItemControllerImpl> make(Dependencies dependencies);

    void setDelegate(std::weak_ptr<webui::StatusBarItemControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Synchronous forms; the task forms run them on the calling (main) thread.
    void updateStatusBarIconNow();
    void updateTrayIconVisibilityBySettingNow();
    runtime::Task<void> updateStatusBarIcon() override;
    runtime::Task<void> updateTrayIconVisibilityBySetting() override;

    void updateTrayIconVisibility(bool isHidden) override;
    void refreshStatusItem() override;
    // Answers on the main thread; waits once (250 ms on the clock) for an icon that is
    // visible but has no frame yet, then falls back to the first screen's top right.
    void statusItemFrame(std::function<void(webui::Rect)> completion) override;
    bool statusItemHasHost() const override { return view_ && view_->statusItem->isHostedByPanel(); }

    // The item's action, with the pointer event that triggered it.
    void handleStatusBarClicked(std::optional<StatusItemEvent> currentEvent);
    void openContextMenu();

    const StatusBarItemView* statusBarItemView() const { return view_.get(); }

private:
    explicit StatusBarItemControllerImpl(Dependencies dependencies) : d_(std::move(dependencies)) {}
    bool visibleBySetting() const;
    std::optional<webui::Rect> usableFrame() const;
    webui::Rect fallbackFrame() const;

    Dependencies d_;
    std::unique_ptr<StatusBarItemView> view_;
    std::weak_ptr<webui::StatusBarItemControllerDelegate> delegate_;
};

}  // namespace tessiva::app::statusitem
