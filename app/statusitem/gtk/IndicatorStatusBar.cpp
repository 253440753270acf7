#include "app/statusitem/gtk/IndicatorStatusBar.h"

#include <fmt/format.h>

#include <algorithm>

#include "shared/logger/Logger.h"

namespace tessiva::app::statusitem {
namespace {

// Panels draw an icon named "…-symbolic" in their own text colour, so it shows on dark
// and light panels alike: "tray/active" is "tessiva-tray-active-symbolic" in images/tray.
std::string symbolicName(const std::string& name) {
    std::string icon = "tessiva-" + name + "-symbolic";
    std::replace(icon.begin(), icon.end(), '/', '-');
    return icon;
}

std::filesystem::path symbolicFolder(const std::filesystem::path& images, const std::string& name) {
    return (images / name).parent_path();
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

// An indicator without the library's fallback: where no panel hosts indicators, the
// library would put up an icon for an embedding tray, which without such a tray is a
// small stray window at the top left of the screen. The tray opens as a window instead.
struct PanelOnlyIndicator {
    AppIndicator parent;
};
struct PanelOnlyIndicatorClass {
    AppIndicatorClass parent;
};

G_DEFINE_TYPE(PanelOnlyIndicator, panel_only_indicator, APP_INDICATOR_TYPE)

void panel_only_indicator_init(PanelOnlyIndicator*) {}

void panel_only_indicator_class_init(PanelOnlyIndicatorClass* klass) {
    klass->parent.fallback = nullptr;
    klass->parent.unfallback = nullptr;
}

AppIndicator* newPanelOnlyIndicator(const std::string& id, const std::string& iconName) {
    return APP_INDICATOR(g_object_new(panel_only_indicator_get_type(), "id", id.c_str(), "category",
                                      "ApplicationStatus", "icon-name", iconName.c_str(), nullptr));
}

}  // namespace

IndicatorStatusItem::IndicatorStatusItem(std::string id, std::filesystem::path images,
                                         std::shared_ptr<menu::AppMenu> statusBarMenu, std::string toggleTitle)
    : bus_(connectSessionBus()),
      indicator_(newPanelOnlyIndicator(id, symbolicName("tray/inactive"))),
      images_(std::move(images)),
      menu_(std::make_unique<menu::GtkMenuWidgets>(std::move(statusBarMenu))) {
    app_indicator_set_icon_theme_path(indicator_, symbolicFolder(images_, "tray/inactive").c_str());
    toggleItem_ = menu_->prependItem(toggleTitle, [this] {
        if (clicked_) clicked_(std::nullopt);
    });
    app_indicator_set_menu(indicator_, menu_->menu());
    app_indicator_set_secondary_activate_target(indicator_, toggleItem_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                         static_cast<IndicatorStatusItem*>(self)->hosted_ = connected;
                         LogInfo(connected ? "A panel hosts the status item" : "No panel hosts the status item");
                     }),
                     this);
}

IndicatorStatusItem::~IndicatorStatusItem() {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    if (bus_) g_object_unref(bus_);
}

void IndicatorStatusItem::setImage(const std::string& name) {
    const std::string icon = symbolicName(name);
    const auto folder = symbolicFolder(images_, name);
    const auto path = folder / (icon + ".svg");
    if (!std::filesystem::exists(path)) LogError(fmt::format("Missing status item image {}", path.string()));
    if (const char* current = app_indicator_get_icon_theme_path(indicator_); !current || folder != current)
        app_indicator_set_icon_theme_path(indicator_, folder.c_str());
    app_indicator_set_icon_full(indicator_, icon.c_str(), app_indicator_get_title(indicator_));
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
