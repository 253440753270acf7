#include "app/statusitem/gtk/IndicatorStatusBar.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app::statusitem {
namespace {

std::filesystem::path imagePath(const std::filesystem::path& images, const std::string& name) {
    return images / (name + ".svg");
}

GDBusConnection* connectSessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        LogInfo(fmt::format("No session bus ({}): the indicator falls back to an icon in a tray",
                            error ? error->message : "unknown"));
        if (error) g_error_free(error);
    }
    return bus;
}

}  // namespace

IndicatorStatusItem::IndicatorStatusItem(std::string id, std::filesystem::path images,
                                         std::shared_ptr<menu::AppMenu> statusBarMenu, std::string toggleTitle)
    : bus_(connectSessionBus()),
      indicator_(app_indicator_new(id.c_str(), imagePath(images, "tray/inactive").c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
      images_(std::move(images)),
      menu_(std::make_unique<menu::GtkMenuWidgets>(std::move(statusBarMenu))) {
    toggleItem_ = menu_->prependItem(toggleTitle, [this] {
        if (clicked_) clicked_(std::nullopt);
    });
    app_indicator_set_menu(indicator_, menu_->menu());
    app_indicator_set_secondary_activate_target(indicator_, toggleItem_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
}

IndicatorStatusItem::~IndicatorStatusItem() {
    g_object_unref(indicator_);
    if (bus_) g_object_unref(bus_);
}

void IndicatorStatusItem::setImage(const std::string& name) {
    const auto path = imagePath(images_, name);
    if (!std::filesystem::exists(path)) LogError(fmt::format("Missing status item image {}", path.string()));
    app_indicator_set_icon_full(indicator_, path.c_str(), app_indicator_get_title(indicator_));
    // Hosts do not say when they open the menu; the icon is refreshed after every
    // change that matters to the items (protection, onboarding), so check them here.
    menu_->revalidate();
}

void IndicatorStatusItem::setAccessibilityLabel(const std::string& label) {
    app_indicator_set_title(indicator_, label.c_str());
    app_indicator_set_icon_full(indicator_, app_indicator_get_icon(indicator_), label.c_str());
}

void IndicatorStatusItem::setVisible(bool visible) {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

bool IndicatorStatusItem::isVisible() const {
    return app_indicator_get_status(indicator_) == APP_INDICATOR_STATUS_ACTIVE;
}

void IndicatorStatusItem::popUpMenu(std::shared_ptr<menu::AppMenu> menu) {
    popUp_ = std::make_unique<menu::GtkMenuWidgets>(std::move(menu));
    if (GdkEvent* current = gtk_get_current_event()) {
        gtk_menu_popup_at_pointer(popUp_->menu(), current);
        gdk_event_free(current);
        return;
    }
    // No click to anchor on (the host delivered none): open at the pointer on its screen.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (!pointer) {
        LogError("Cannot open the status item's menu: no pointer");
        return;
    }
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gdk_screen_get_root_window(screen)));
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = GDK_BUTTON_SECONDARY;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, pointer);
    gtk_menu_popup_at_pointer(popUp_->menu(), event);
    gdk_event_free(event);
}

std::unique_ptr<StatusItem> IndicatorStatusBar::makeStatusItem() {
    return std::make_unique<IndicatorStatusItem>(options_.id, options_.images, options_.makeStatusBarMenu(),
                                                 options_.toggleTitle);
}

}  // namespace tessiva::app::statusitem
