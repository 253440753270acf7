#include "extension/principal/PopoverPresenter.h"

#include <algorithm>
#include <asio/post.hpp>

#include "extension/popup/gtk/PopupStyles.h"
#include "extension/popup/gtk/PopupViewController.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer controller) {
    static_cast<gtk::PopupViewController*>(controller)->dismissPopover();
    return FALSE;
}

}  // namespace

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
    // A popover closes as soon as the person turns to something else.
    g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), controller_.get());
}

void PopoverPresenter::show() {
    asio::post(main_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->showOnMain();
    });
}

void PopoverPresenter::dismiss() {
    asio::post(main_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->controller_) self->controller_->dismissPopover();
    });
}

void PopoverPresenter::showOnMain() {
    if (!controller_) {
        LogError("The popover was asked for before the extension was ready");
        return;
    }
    if (controller_->window()) placeNearPointer();
    controller_->present();
}

void PopoverPresenter::placeNearPointer() {
    GtkWindow* window = GTK_WINDOW(controller_->window());
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Below and to the left of the pointer, as a toolbar button's popover hangs, and
    // inside the monitor's work area.
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) gdk_monitor_get_workarea(monitor, &area);
    int left = x - width + 16;
    int top = y + 8;
    if (area.width > 0) {
        left = std::clamp(left, area.x, std::max(area.x, area.x + area.width - width));
        top = std::clamp(top, area.y, std::max(area.y, area.y + area.height - height));
    }
    gtk_window_move(window, left, top);
}

}  // namespace tessiva::extension
