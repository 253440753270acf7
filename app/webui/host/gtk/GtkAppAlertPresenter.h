#pragma once

#include <functional>

#include "app/core/lifecycle/AppAlert.h"
#include "platform/gtk/MessageDialog.h"

namespace tessiva::webui {

// The application's modal alerts as GtkMessageDialogs, texts from "Localizable"; the
// first button answers 1000, the second 1001. Each dialog is registered with the window
// registry while it is up, so the application stays in front for it.
class GtkAppAlertPresenter final : public app::AppAlertPresenter {
public:
    // `shown` runs with each dialog once it is on screen (tests answer it there).
    explicit GtkAppAlertPresenter(std::function<void(GtkDialog*)> shown = {}) : shown_(std::move(shown)) {}
    int runModal(const app::AppAlertSpec& alert) override { return runModalWithAnswer(alert).response; }
    app::AppAlertAnswer runModalWithAnswer(const app::AppAlertSpec& alert) override;
    static gtk::MessageDialogSpec dialogFor(const app::AppAlertSpec& alert);

private:
    std::function<void(GtkDialog*)> shown_;
};

}  // namespace tessiva::webui
