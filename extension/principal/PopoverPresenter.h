#pragma once

#include <cstdint>
#include <memory>

#include "app/core/info/ApplicationId.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "extension/principal/PopoverPlacement.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

namespace gtk {
class PopupStyles;
class PopupViewController;
}  // namespace gtk

// The popup of the extension's toolbar button. On a display it is a window of its
// own under the browser's toolbar (the host runs on the browser's display), closed when
// it loses focus, on Escape, or when an action of the popup asks; without one it is the
// view tree alone.
// Built and attached on the main thread; show() and dismiss() post to it.
class PopoverPresenter : public std::enable_shared_from_this<PopoverPresenter> {
public:
    // The window's title, by which a person's tools and tests find it.
    static constexpr const char* kWindowTitle = "Tessiva";

    // `onDisplay`: GTK is initialised on a display and `main` runs GLib's main context.
    static std::shared_ptr<PopoverPresenter> make(bool onDisplay, runtime::Executor main);
    ~PopoverPresenter();

    // The popup's state, once the service container has it.
    void attach(std::shared_ptr<PopupViewState> viewState);
    // `browserWindow`: the bounds of the window whose button was used, when known.
    void show(std::optional<ScreenRect> browserWindow = std::nullopt);
    void dismiss();
    // A page the popup asked for is reloading: the browser takes the keyboard focus
    // when it has loaded, which is no reason to close while the pointer rests on the
    // popup (for a while, or until the popup has the focus again).
    void expectFocusTakenByBrowser();
    // The window lost the keyboard focus (main thread): it closes unless the browser
    // took it as expected while the pointer rests on the popup (`pointerOnPopup`).
    void focusLost(bool pointerOnPopup);
    // The window has the keyboard focus again (main thread).
    void focusGained() { browserFocusUntil_ = 0; }
    // The user's theme choice reaches the window's colours; none without a display.
    std::shared_ptr<app::ApplicationAppearance> appearance() const { return appearance_; }

private:
    PopoverPresenter(bool onDisplay, runtime::Executor main);
    void showOnMain(std::optional<ScreenRect> browserWindow);
    void place(std::optional<ScreenRect> browserWindow);

    runtime::Executor main_;
    std::shared_ptr<gtk::PopupStyles> styles_;
    std::shared_ptr<app::ApplicationAppearance> appearance_;
    std::unique_ptr<gtk::PopupViewController> controller_;
    // Main thread only. Until when (GLib's monotonic clock) a focus loss with the pointer
    // on the popup is the browser's; 0: none is expected.
    int64_t browserFocusUntil_ = 0;
};

}  // namespace tessiva::extension
