/*
 * Brings the tray host's window on screen, either as a panel anchored to the status item or as a
 * centred window when no panel shows that item. Both entry points record a show intent, obtain a
 * host from the apps controller and end in showTrayNearIcon, which picks the placement. Completion
 * travels as a callback because the icon delay and the icon's frame may arrive later; those
 * callbacks hold the controller weakly and the host strongly. A temporarily shown icon stays after
 * a successful show and goes back to the user's setting on a hide or an aborted show.
 */
#include "app/webui/controllers/WebViewTrayWindowController.h"

#include "app/webui/controllers/Geometry.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

constexpr auto kIconSettleDelay = std::chrono::milliseconds(250);

void finish(const WebViewTrayWindowController::Done& done) {
    if (done) done();
}

}  // namespace

std::shared_ptr<WebViewTrayWindowController> WebViewTrayWindowController::make(Dependencies dependencies) {
    return std::shared_ptr<WebViewTrayWindowController>(new WebViewTrayWindowController(std::move(dependencies)));
}

// The clock's callback does no work itself; it hands the work to the main queue, because hosts and
// the controller belong to the main thread. The lambda is mutable so that the work can be moved
// out, which makes it good for a single run.
void WebViewTrayWindowController::afterDelay(runtime::Clock::Duration delay, std::function<void()> work) {
    d_.clock->schedule(delay, [queue = d_.mainQueue, work = std::move(work)]() mutable { queue->async(std::move(work)); });
}

void WebViewTrayWindowController::showTrayWindow(Done done) {
    auto& apps = *d_.webViewAppsController;
    apps.recordShowIntent(ModuleId::tray);
    // The status item must exist before the panel is placed, since its frame is the anchor. With
    // the setting off, the flag remembers that the icon is on loan, so that
    // restoreTrayIconVisibility knows it has something to undo.
    const bool showInMenuBar = d_.userSettingsManager->showInMenuBar();
    if (showInMenuBar) {
        d_.statusBarItemController->updateTrayIconVisibility(false);
    } else {
        trayIconTemporarilyShown_ = true;
        d_.statusBarItemController->refreshStatusItem();
    }
    if (!apps.host(ModuleId::tray)) apps.preload(ModuleId::tray);
    auto host = apps.host(ModuleId::tray);
    if (!host) {
        LogWarn("showTrayWindow — tray host missing after prepare, aborting");
        restoreTrayIconVisibility();
        apps.completeShowIntent(ModuleId::tray);
        finish(done);
        return;
    }
    auto proceed = [weak = weak_from_this(), host, done = std::move(done)] {
        auto self = weak.lock();
        // Looked up again because preload returns nothing and may have left no host. This exit has
        // to undo the icon and balance the intent, or the intent would go on blocking the idle
        // check.
        if (!self) return finish(done);
        self->showTrayNearIcon(host, [weak, done] {
            if (auto s = weak.lock()) s->d_.webViewAppsController->completeShowIntent(ModuleId::tray);
            // The flag can still be set from an earlier show even though the setting is on by now;
            // that case waits too.
            finish(done);
        });
    };
    // An icon that was only just made visible gets a moment to take its place.
    if (showInMenuBar && !trayIconTemporarilyShown_)
        proceed();
    else
        afterDelay(kIconSettleDelay, std::move(proceed));
}

// Needs at least one screen; callers check this first. The first screen that the icon touches
// wins, with the first in the list as fallback. Y grows upwards, so subtracting the height puts
// the panel below the icon. With a 1440 wide screen at 0, an icon at x 1400 of width 30 and a
// panel 300 wide, 1400 + 300 passes 1440, so x becomes 1430 - 300 = 1130.
Rect WebViewTrayWindowController::panelFrame(const Rect& icon, const std::vector<Rect>& screens, const Size& size) {
    Rect screen = screens.front();
    for (const auto& candidate : screens)
        if (geometry::intersects(candidate, icon)) {
            screen = candidate;
            break;
        }
    Rect frame{geometry::minX(icon), geometry::minY(icon) - size.height, size.width, size.height};
    if (frame.x + size.width > geometry::maxX(screen)) frame.x = geometry::maxX(icon) - size.width;
    return frame;
}

// Adding the screen's origin keeps the result right for a screen that doesn't start at 0. A
// 400x600 window on a 1440x900 screen at the origin lands at (520, 150).
Rect WebViewTrayWindowController::windowFrame(const Rect& screen, const Size& size) {
    return {screen.x + (screen.width - size.width) / 2, screen.y + (screen.height - size.height) / 2, size.width,
            size.height};
}

void WebViewTrayWindowController::showTrayAsWindow(const std::shared_ptr<ControlledHost>& host, Done then) {
    const auto screens = d_.screens->screenFrames();
    if (screens.empty()) {
        LogWarn("showTrayAsWindow — no screen, aborting");
        restoreTrayIconVisibility();
        return finish(then);
    }
    // Logged on the change of mode, not at each show; showTrayNearIcon clears the flag again.
    if (!asWindow_) LogInfo("No panel shows the status item: the tray opens as a window");
    asWindow_ = true;
    const Rect current = host->windowFrame();
    const Rect frame = windowFrame(screens.front(), {current.width, current.height});
    host->setWindowStandalone(true);
    host->setWindowFrame(frame);
    LogDebug("Calling host.show() as a window, frame=" + geometry::rectText(frame));
    host->show();
    finish(then);
}

void WebViewTrayWindowController::showTrayNearIcon(std::shared_ptr<ControlledHost> host, Done then) {
    // Nobody could see the icon the panel would hang from, nor click it to close it.
    if (!d_.statusBarItemController->statusItemHasHost()) return showTrayAsWindow(host, std::move(then));
    if (asWindow_) LogInfo("A panel shows the status item: the tray opens under it again");
    asWindow_ = false;
    host->setWindowStandalone(false);
    // The frame comes through a callback, so the controller is locked again and the screens are
    // read inside it, not before. A zero icon rectangle counts as no anchor and ends the show
    // without placing the window.
    d_.statusBarItemController->statusItemFrame([weak = weak_from_this(), host, then = std::move(then)](Rect icon) {
        auto self = weak.lock();
        if (!self) return finish(then);
        const auto screens = self->d_.screens->screenFrames();
        if (geometry::isZero(icon) || screens.empty()) {
            LogWarn("showTrayNearIcon — no usable screen/icon rect, aborting");
            self->restoreTrayIconVisibility();
            return finish(then);
        }
        const Rect current = host->windowFrame();
        const Rect frame = panelFrame(icon, screens, {current.width, current.height});
        host->setWindowFrame(frame);
        LogDebug("Calling host.show() frame=" + geometry::rectText(frame));
        host->show();
        LogDebug(std::string("Host.show() returned, window.isVisible=") + (host->isWindowVisible() ? "true" : "false"));
        finish(then);
    });
}

void WebViewTrayWindowController::handleStatusBarClicked(Done done) {
    auto& apps = *d_.webViewAppsController;
    apps.recordShowIntent(ModuleId::tray);
    auto host = apps.host(ModuleId::tray);
    LogDebug(std::string("tray click received — hostExists=") + (host ? "true" : "false"));
    // The click toggles. The intent recorded above is still open while the host hides, so the idle
    // check can start only once completeShowIntent has run, after the icon is restored.
    if (host && host->isWindowVisible()) {
        LogDebug("tray already visible — hiding");
        host->hide();
        restoreTrayIconVisibility();
        apps.completeShowIntent(ModuleId::tray);
        return finish(done);
    }
    if (!host) {
        LogDebug("tray host missing — creating via show(.tray)");
        // This show creates the host; showTrayNearIcon then places its window and shows it again.
        apps.show(ModuleId::tray);
        host = apps.host(ModuleId::tray);
    }
    if (!host) {
        LogWarn("tray host still nil after show — aborting");
        apps.completeShowIntent(ModuleId::tray);
        return finish(done);
    }
    showTrayNearIcon(host, [weak = weak_from_this(), done = std::move(done)] {
        if (auto self = weak.lock()) self->d_.webViewAppsController->completeShowIntent(ModuleId::tray);
        finish(done);
    });
}

void WebViewTrayWindowController::hideTrayWindow() {
    if (auto host = d_.webViewAppsController->host(ModuleId::tray); host && host->isWindowVisible()) host->hide();
    // Runs even if the window was not visible, so a borrowed icon doesn't outlive a tray that was
    // closed some other way.
    restoreTrayIconVisibility();
}

void WebViewTrayWindowController::restoreTrayIconVisibility() {
    if (!trayIconTemporarilyShown_) return;
    trayIconTemporarilyShown_ = false;
    // The argument means hidden, hence the negation. The setting is read afresh because the user
    // may have turned the icon on since it was borrowed.
    d_.statusBarItemController->updateTrayIconVisibility(!d_.userSettingsManager->showInMenuBar());
}

void WebViewTrayWindowController::setTrayIconHidden(bool hidden) {
    // The setting is stored at once, so later readers see it, while the icon itself changes in a
    // later turn of the main queue.
    d_.userSettingsManager->setShowInMenuBar(!hidden);
    d_.mainQueue->async([weak = weak_from_this(), hidden] {
        if (auto self = weak.lock()) self->d_.statusBarItemController->updateTrayIconVisibility(hidden);
    });
}

}  // namespace tessiva::webui
