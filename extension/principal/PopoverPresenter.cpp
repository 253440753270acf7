#include "extension/principal/PopoverPresenter.h"

#include <asio/post.hpp>

#include "extension/popup/gtk/PopupStyles.h"
#include "extension/popup/gtk/PopupViewController.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

// Where the pointer is on `display`; none without a pointer.
std::optional<ScreenPoint> pointerPosition(GdkDisplay* display) {
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    ScreenPoint at;
    gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    return at;
}

// Whether the pointer rests on `window`.
bool pointerOn(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    const auto at = gdk ? pointerPosition(gdk_window_get_display(gdk)) : std::nullopt;
    if (!at) return false;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return at->x >= frame.x && at->x < frame.x + frame.width && at->y >= frame.y && at->y < frame.y + frame.height;
}

// How long after the popup had a page reloaded the browser may take the focus: a
// switch's reload waits up to 30 s for the rules, then the page loads.
constexpr int64_t kBrowserFocusWindowUs = 40 * G_USEC_PER_SEC;

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer controller) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    static_cast<gtk::PopupViewController*>(controller)->dismissPopover();
    return TRUE;
}

gboolean popoverFocusOut(GtkWidget* window, GdkEvent*, gpointer presenter) {
    static_cast<PopoverPresenter*>(presenter)->focusLost(pointerOn(window));
    return FALSE;
}

gboolean popoverFocusIn(GtkWidget*, GdkEvent*, gpointer presenter) {
    static_cast<PopoverPresenter*>(presenter)->focusGained();
    return FALSE;
}

}  // namespace

// The popup closes as soon as the person turns to something else, with the keyboard or
// the pointer. The one exception is the browser taking the focus back when a page the
// popup reloaded has loaded, while the pointer rests on the popup.
void PopoverPresenter::focusLost(bool pointerOnPopup) {
    const bool browserExpected = browserFocusUntil_ > g_get_monotonic_time();
    browserFocusUntil_ = 0;
    if (browserExpected && pointerOnPopup) {
        LogDebug("The browser took the keyboard focus after a reload with the pointer on the popup: it stays");
        return;
    }
    LogDebug("The popup lost the keyboard focus: it closes");
    controller_->dismissPopover();
}

std::shared_ptr<PopoverPresenter> PopoverPresenter::make(bool onDisplay, runtime::Executor main) {
    return std::shared_ptr<PopoverPresenter>(new PopoverPresenter(onDisplay, std::move(main)));
}

PopoverPresenter::PopoverPresenter(bool onDisplay, runtime::Executor main) : main_(std::move(main)) {
    if (!onDisplay) return;
    styles_ = std::make_shared<gtk::PopupStyles>(gtk::systemAppearanceName());
    appearance_ = std::make_shared<gtk::GtkApplicationAppearance>(styles_);
}

PopoverPresenter::~PopoverPresenter() = default;

void PopoverPresenter::attach(std::shared_ptr<PopupViewState> viewState) {
    controller_ = std::make_unique<gtk::PopupViewController>(std::move(viewState), styles_);
    GtkWidget* window = controller_->window();
    if (!window) return;
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(popoverFocusOut), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(popoverFocusIn), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), controller_.get());
}

void PopoverPresenter::show(std::optional<ScreenRect> browserWindow) {
    asio::post(main_, [weak = weak_from_this(), browserWindow] {
        if (auto self = weak.lock()) self->showOnMain(browserWindow);
    });
}

void PopoverPresenter::dismiss() {
    asio::post(main_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->controller_) self->controller_->dismissPopover();
    });
}

void PopoverPresenter::expectFocusTakenByBrowser() {
    asio::post(main_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->browserFocusUntil_ = g_get_monotonic_time() + kBrowserFocusWindowUs;
    });
}

void PopoverPresenter::showOnMain(std::optional<ScreenRect> browserWindow) {
    if (!controller_) {
        LogError("The popover was asked for before the extension was ready");
        return;
    }
    if (controller_->window()) place(browserWindow);
    LogDebug("The popup shows");
    controller_->present();
}

void PopoverPresenter::place(std::optional<ScreenRect> browserWindow) {
    GtkWindow* window = GTK_WINDOW(controller_->window());
    GdkDisplay* display = gdk_display_get_default();
    const ScreenPoint at = pointerPosition(display).value_or(ScreenPoint{});
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // The work area of the monitor that shows the browser's window, else the pointer's.
    const ScreenPoint probe = browserWindow ? ScreenPoint{browserWindow->x + browserWindow->width / 2,
                                                          browserWindow->y + kBrowserToolbarBottom}
                                            : at;
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, probe.x, probe.y) : nullptr)
        gdk_monitor_get_workarea(monitor, &area);
    const ScreenPoint place =
        popoverPlacement(at, width, height, browserWindow, ScreenRect{area.x, area.y, area.width, area.height});
    gtk_window_move(window, place.x, place.y);
}

}  // namespace tessiva::extension
