#pragma once

#include <functional>
#include <memory>

#include "app/storage/settings/UserSettings.h"
#include "app/webui/controllers/StatusBarItemController.h"
#include "app/storage/settings/TrayChangesDelegate.h"
#include "app/webui/controllers/WebViewAppsControllerImpl.h"

namespace tessiva::webui {

// Shows the tray application as a panel under the menu-bar icon and toggles it on a
// click. When the user hides the icon, it is shown for as long as the panel needs an
// anchor. Every show is bracketed by a show intent, so the idle reaping never tears the
// tray down midway. Main thread; the waits go through the clock and the main queue.
class WebViewTrayWindowController final : public app::TrayChangesDelegate,
                                          public StatusBarItemControllerDelegate,
                                          public std::enable_shared_from_this<WebViewTrayWindowController> {
public:
    using Done = std::function<void()>;
    struct Dependencies {
        std::shared_ptr<WebViewAppsControllerImpl> webViewAppsController;
        std::shared_ptr<StatusBarItemController> statusBarItemController;
        std::shared_ptr<app::UserSettingsManager> userSettingsManager;
        std::shared_ptr<ScreenProvider> screens;
        std::shared_ptr<runtime::Clock> clock;
        std::shared_ptr<MainQueue> mainQueue;
    };
    static std::shared_ptr<WebViewTrayWindowController> make(Dependencies dependencies);

    // `done` runs when the sequence has ended.
    void showTrayWindow(Done done = {});
    void handleStatusBarClicked() override { handleStatusBarClicked({}); }
    void handleStatusBarClicked(Done done);
    void hideTrayWindow() override;
    void restoreTrayIconVisibility();
    void setTrayIconHidden(bool hidden) override;

    bool trayIconTemporarilyShown() const { return trayIconTemporarilyShown_; }

    // The panel's frame under the icon: below it, its right edge moved to the icon's when
    // it would pass the right edge of the icon's screen.
    static Rect panelFrame(const Rect& iconRect, const std::vector<Rect>& screens, const Size& panelSize);
    // Without a panel that shows the icon, the tray is a window in the middle of the screen.
    static Rect windowFrame(const Rect& screen, const Size& size);

private:
    explicit WebViewTrayWindowController(Dependencies dependencies) : d_(std::move(dependencies)) {}
    void showTrayNearIcon(std::shared_ptr<ControlledHost> host, Done then);
    void showTrayAsWindow(const std::shared_ptr<ControlledHost>& host, Done then);
    void afterDelay(runtime::Clock::Duration delay, std::function<void()> work);

    Dependencies d_;
    bool trayIconTemporarilyShown_ = false;
    bool asWindow_ = false;  // the last show was as a window
};

}  // namespace tessiva::webui
