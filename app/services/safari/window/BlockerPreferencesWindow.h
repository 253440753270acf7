#pragma once

#include <functional>
#include <memory>

typedef struct _GtkWidget GtkWidget;
#include <string>

#include "app/services/safari/ExtensionPreferences.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

namespace tessiva::app::services {

// The desktop's stand-in for the browser's extension preferences: one small window
// listing the seven blockers with on/off switches, opened at the one asked for. Built
// on the main thread on first use and shown again after. Below them, a "GNOME Web"
// switch gives that browser the blockers (`gnomeWeb` may be null: no such switch).
// `switched` is told of each blocker switched here, so the pages show it too.
class BlockerPreferencesWindow final : public ExtensionPreferences {
public:
    BlockerPreferencesWindow(std::shared_ptr<platform::ContentBlockerHost> host, runtime::Executor mainExecutor,
                             std::shared_ptr<platform::GnomeWebPublisher> gnomeWeb = nullptr,
                             std::function<void(const std::string& identifier)> switched = {});
    ~BlockerPreferencesWindow() override;

    runtime::Task<void> showPreferences(std::string bundleIdentifier) override;

private:
    struct Widgets;
    runtime::Task<void> showOnMain(std::string shown);
    void addGnomeWebRow(GtkWidget* grid, int row);

    std::shared_ptr<platform::ContentBlockerHost> host_;
    runtime::Executor mainExecutor_;
    std::shared_ptr<platform::GnomeWebPublisher> gnomeWeb_;
    std::function<void(const std::string&)> switched_;
    std::unique_ptr<Widgets> widgets_;
};

// Without a display there is no window to open: the request is logged.
class LoggedExtensionPreferences final : public ExtensionPreferences {
public:
    runtime::Task<void> showPreferences(std::string bundleIdentifier) override;
};

}  // namespace tessiva::app::services
