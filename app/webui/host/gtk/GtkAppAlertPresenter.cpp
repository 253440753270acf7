#include "app/webui/host/gtk/GtkAppAlertPresenter.h"

#include "shared/strings/Localized.h"

namespace tessiva::webui {

gtk::MessageDialogSpec GtkAppAlertPresenter::dialogFor(const app::AppAlertSpec& alert) {
    gtk::MessageDialogSpec spec;
    switch (alert.style) {
        case app::AppAlertSpec::Style::critical: spec.type = GTK_MESSAGE_ERROR; break;
        case app::AppAlertSpec::Style::informational: spec.type = GTK_MESSAGE_INFO; break;
        case app::AppAlertSpec::Style::warning: spec.type = GTK_MESSAGE_WARNING; break;
    }
    spec.message = Localized::string(alert.messageKey);
    spec.informative = (alert.informativeKey.empty() ? "" : Localized::string(alert.informativeKey)) +
                       alert.informativeSuffix;
    for (const auto& key : {alert.firstButtonKey, alert.secondButtonKey})
        if (!key.empty()) spec.buttons.push_back(Localized::string(key));
    return spec;
}

int GtkAppAlertPresenter::runModal(const app::AppAlertSpec& alert) { return gtk::runMessageDialog(dialogFor(alert), shown_); }

}  // namespace tessiva::webui
