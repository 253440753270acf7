#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/menu/gtk/GtkAppMenu.h"
#include "app/statusitem/StatusItem.h"

namespace tessiva::app::statusitem {

// The menu-bar icon as a StatusNotifierItem. Hosts always open the item's menu on a
// click, so the menu starts with an item that does what a plain click does (toggle the
// tray), which a middle click also runs; then come About, Preferences and Quit. Hosts
// tell nothing about where the icon is, so it has no frame. Without a host the item shows
// nowhere: there is no fallback icon.
class IndicatorStatusItem final : public StatusItem {
public:
    // `images` holds the symbolic forms of "tray/active" and "tray/inactive":
    // "tray/tessiva-tray-active-symbolic.svg" and "tray/tessiva-tray-inactive-symbolic.svg".
    IndicatorStatusItem(std::string id, std::filesystem::path images, std::shared_ptr<menu::AppMenu> statusBarMenu,
                        std::string toggleTitle);
    ~IndicatorStatusItem() override;

    void setImage(const std::string& name) override;
    void setAccessibilityLabel(const std::string& label) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    bool isHostedByPanel() const override { return hosted_; }
    webui::Rect globalRect() const override { return {}; }
    void setClickHandler(ClickHandler handler) override { clicked_ = std::move(handler); }
    void popUpMenu(std::shared_ptr<menu::AppMenu> menu) override;

    AppIndicator* indicator() const { return indicator_; }
    menu::GtkMenuWidgets& menuWidgets() { return *menu_; }
    GtkWidget* toggleItem() const { return toggleItem_; }
    // The menu of the last right or Control click, while it lives.
    GtkMenu* poppedUpMenu() const { return popUp_ ? popUp_->menu() : nullptr; }

private:
    // The session bus, connected before the indicator is made and held while it lives:
    // the indicator then never registers over a connection still being opened.
    GDBusConnection* bus_;
    AppIndicator* indicator_;
    std::filesystem::path images_;
    std::unique_ptr<menu::GtkMenuWidgets> menu_;
    GtkWidget* toggleItem_ = nullptr;
    ClickHandler clicked_;
    bool hosted_ = false;  // the panel's watcher took the item
    std::unique_ptr<menu::GtkMenuWidgets> popUp_;
};

class IndicatorStatusBar final : public StatusBar {
public:
    struct Options {
        std::string id = "tessiva";
        std::filesystem::path images;  // the bundle's images folder
        std::function<std::shared_ptr<menu::AppMenu>()> makeStatusBarMenu;
        std::string toggleTitle;
    };
    explicit IndicatorStatusBar(Options options) : options_(std::move(options)) {}
    std::unique_ptr<StatusItem> makeStatusItem() override;
    // Panels that hold indicators are about this tall.
    double thickness() const override { return 24; }

private:
    Options options_;
};

}  // namespace tessiva::app::statusitem
