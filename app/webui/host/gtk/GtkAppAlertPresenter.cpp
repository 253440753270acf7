/*
 * Turns an alert description into a GTK message dialog with localized texts and runs it modally.
 * dialogFor does the translation and needs no window; runModalWithAnswer shows the result and
 * returns the response together with the suppression checkbox. The dialog is announced to the
 * window registry before it runs and withdrawn after it.
 */
#include "app/webui/host/gtk/GtkAppAlertPresenter.h"

#include "shared/strings/Localized.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::webui {
namespace {

// The registry's view of an alert while it is up.
class AlertShellWindow final : public ShellWindow {
public:
    explicit AlertShellWindow(std::string message) : message_(std::move(message)) {}
    std::string debugDescription() const override { return "<AppAlert>"; }
    std::optional<std::string> alertMessage() const override { return message_; }

private:
    std::string message_;
};

}  // namespace

gtk::MessageDialogSpec GtkAppAlertPresenter::dialogFor(const app::AppAlertSpec& alert) {
    gtk::MessageDialogSpec spec;
    switch (alert.style) {
        case app::AppAlertSpec::Style::critical: spec.type = GTK_MESSAGE_ERROR; break;
        case app::AppAlertSpec::Style::informational: spec.type = GTK_MESSAGE_INFO; break;
        case app::AppAlertSpec::Style::warning: spec.type = GTK_MESSAGE_WARNING; break;
    }
    spec.title = Localized::string("app_displayed_name");
    spec.message = Localized::string(alert.messageKey);
    // The suffix is appended as it is, without a lookup, so with an empty key the informative text
    // is just the suffix.
    spec.informative = (alert.informativeKey.empty() ? "" : Localized::string(alert.informativeKey)) +
                       alert.informativeSuffix;
    // Keys are taken in order and empty ones skipped, so an alert without a second key gets a
    // single button.
    for (const auto& key : {alert.firstButtonKey, alert.secondButtonKey})
        if (!key.empty()) spec.buttons.push_back(Localized::string(key));
    if (!alert.suppressionKey.empty()) spec.suppressionTitle = Localized::string(alert.suppressionKey);
    return spec;
}

app::AppAlertAnswer GtkAppAlertPresenter::runModalWithAnswer(const app::AppAlertSpec& alert) {
    const auto spec = dialogFor(alert);
    // The registry receives this local object by reference, so it must be withdrawn before the
    // function returns.
    AlertShellWindow window(spec.message);
    UIUtils::windowWillBeVisibleShared(window);
    const auto answer = gtk::runMessageDialogAnswering(spec, shown_);
    UIUtils::removeWindowShared(window);
    return {answer.response, answer.suppressionChecked};
}

}  // namespace tessiva::webui
