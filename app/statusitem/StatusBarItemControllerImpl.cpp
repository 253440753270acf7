/*
 * Keeps one status item in step with the settings and the protection state, and turns its clicks
 * into a context menu or a call to the delegate. The item is made on the first icon update and
 * reused afterwards; paths that only change visibility or read the frame do nothing to create it.
 * Frame requests answer through a callback, at once when possible, otherwise after one delayed
 * second look. Deferred work holds the controller and the delegate weakly, so either may go away
 * while it is queued.
 */
#include "app/statusitem/StatusBarItemControllerImpl.h"

#include <chrono>

#include <fmt/format.h>

#include "app/webui/controllers/Geometry.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Localized.h"

namespace tessiva::app::statusitem {
namespace {

// How long a visible item without an area gets before its frame is read a second time.
constexpr auto kFrameWait = std::chrono::milliseconds(250);

bool hasArea(const webui::Rect& r) { return r.width > 0 && r.height > 0; }

}  // namespace

webui::Rect StatusBarItemView::globalRect() const {
    const webui::Rect frame = statusItem->globalRect();
    LogDebug(fmt::format("Frame {}", webui::geometry::rectText(frame)));
    LogDebug(fmt::format("Global frame: {}", webui::geometry::rectText(frame)));
    return frame;
}

// Shared ownership is required: `weak_from_this()` in the click handler and the frame wait yields
// an empty pointer otherwise.
std::shared_ptr<StatusBarItemControllerImpl> StatusBarItemControllerImpl::make(Dependencies dependencies) {
    return std::shared_ptr<StatusBarItemControllerImpl>(new StatusBarItemControllerImpl(std::move(dependencies)));
}

// The first run hides the icon even when the setting asks for it.
bool StatusBarItemControllerImpl::visibleBySetting() const {
    return d_.userSettingsManager->showInMenuBar() && !d_.userSettingsManager->firstRun();
}

void StatusBarItemControllerImpl::updateStatusBarIconNow() {
    LogDebug("Updating status bar icon");
    if (!view_) {
        LogDebug("Recreating status bar item");
        view_ = std::make_unique<StatusBarItemView>(d_.statusBar->makeStatusItem());
    }
    StatusItem& item = *view_->statusItem;
    item.setImage(d_.storage->protectionEnabled() ? "tray/active" : "tray/inactive");
    item.setAccessibilityLabel(Localized::string("app_displayed_name"));
    // The item, owned through `view_`, stores this handler; a strong pointer here could form a
    // cycle that keeps the controller alive.
    std::weak_ptr<StatusBarItemControllerImpl> weak = weak_from_this();
    item.setClickHandler([weak](std::optional<StatusItemEvent> event) {
        if (auto self = weak.lock()) self->handleStatusBarClicked(event);
    });
    item.setVisible(visibleBySetting());
}

void StatusBarItemControllerImpl::updateTrayIconVisibilityBySettingNow() {
    LogDebug(fmt::format("Setting status bar icon visibility to {}",
                         d_.userSettingsManager->showInMenuBar() ? "true" : "false"));
    if (view_) view_->statusItem->setVisible(visibleBySetting());
}

runtime::Task<void> StatusBarItemControllerImpl::updateStatusBarIcon() {
    updateStatusBarIconNow();
    co_return;
}

runtime::Task<void> StatusBarItemControllerImpl::updateTrayIconVisibilityBySetting() {
    updateTrayIconVisibilityBySettingNow();
    co_return;
}

// Passing false does not force the icon to show: the update applies `visibleBySetting()`, so an
// icon switched off in the settings stays hidden.
void StatusBarItemControllerImpl::updateTrayIconVisibility(bool isHidden) {
    if (!isHidden) {
        updateStatusBarIconNow();
        return;
    }
    if (view_) view_->statusItem->setVisible(false);
}

// The update comes first because it guarantees `view_` exists and sets visibility by the setting,
// which the next call then overrides.
void StatusBarItemControllerImpl::refreshStatusItem() {
    updateStatusBarIconNow();
    // The tray needs its anchor even when the user hid the icon; never during the first run.
    view_->statusItem->setVisible(!d_.userSettingsManager->firstRun());
}

// Empty for a missing or hidden item, and also for a frame without area: a visible item reporting
// 0 by 24 counts as not placed yet.
std::optional<webui::Rect> StatusBarItemControllerImpl::usableFrame() const {
    if (!view_ || !view_->statusItem->isVisible()) return std::nullopt;
    const webui::Rect frame = view_->globalRect();
    if (hasArea(frame)) return frame;
    return std::nullopt;
}

// Estimates a place from the first screen and the bar's thickness; without screens the result is
// an empty rectangle.
webui::Rect StatusBarItemControllerImpl::fallbackFrame() const {
    const auto screens = d_.screens->screenFrames();
    if (screens.empty()) return {};
    return webui::fallbackStatusItemFrame(screens.front(), d_.statusBar->thickness());
}

// Callers must expect `completion` to run either before this returns (usable frame, or an empty
// one for a hidden item) or later from the main queue.
void StatusBarItemControllerImpl::statusItemFrame(std::function<void(webui::Rect)> completion) {
    if (auto frame = usableFrame()) {
        completion(*frame);
        return;
    }
    if (!view_ || !view_->statusItem->isVisible()) {
        completion({});
        return;
    }
    // Visible but not laid out yet: look once more a moment later.
    std::weak_ptr<StatusBarItemControllerImpl> weak = weak_from_this();
    // Copied out of the controller so that the timer can still reach the queue, and `completion`
    // still gets an empty rectangle, if the controller is gone by then.
    auto mainQueue = d_.mainQueue;
    d_.clock->schedule(kFrameWait, [weak, mainQueue, completion = std::move(completion)]() mutable {
        mainQueue->async([weak, completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self) {
                completion({});
                return;
            }
            if (auto frame = self->usableFrame()) {
                completion(*frame);
                return;
            }
            // Visibility is read again since the icon may have been hidden during the wait; only
            // an item still showing gets the estimated frame.
            const bool visible = self->view_ && self->view_->statusItem->isVisible();
            completion(visible ? self->fallbackFrame() : webui::Rect{});
        });
    });
}

void StatusBarItemControllerImpl::handleStatusBarClicked(std::optional<StatusItemEvent> currentEvent) {
    LogDebug(fmt::format("Handle status bar clicked by {}", view_ ? "status item" : "nothing"));
    // A click without an event counts as a plain one. Control with the left button opens the menu
    // just as the right button does.
    if (currentEvent) {
        using Kind = StatusItemEvent::Kind;
        const Kind kind = currentEvent->kind;
        const bool rightClick = kind == Kind::rightMouseDown || kind == Kind::rightMouseUp;
        const bool controlClick =
            (kind == Kind::leftMouseDown || kind == Kind::leftMouseUp) && currentEvent->control;
        if (rightClick || controlClick) {
            openContextMenu();
            return;
        }
    }
    // The tray window runs its own sequence; the click never waits for it.
    std::weak_ptr<webui::StatusBarItemControllerDelegate> delegate = delegate_;
    if (delegate.expired()) return;
    d_.mainQueue->async([delegate] {
        if (auto target = delegate.lock()) target->handleStatusBarClicked();
    });
}

void StatusBarItemControllerImpl::openContextMenu() {
    LogDebug("Will open context menu");
    // Hiding the tray window is only queued, so the menu doesn't wait for it; without a delegate
    // the menu still opens.
    std::weak_ptr<webui::StatusBarItemControllerDelegate> delegate = delegate_;
    if (!delegate.expired())
        d_.mainQueue->async([delegate] {
            if (auto target = delegate.lock()) target->hideTrayWindow();
        });
    if (!view_ || !d_.makeStatusBarMenu) return;
    view_->statusItem->popUpMenu(d_.makeStatusBarMenu());
}

}  // namespace tessiva::app::statusitem
