#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace tessiva::gtk {

struct MessageDialogSpec {
    GtkMessageType type = GTK_MESSAGE_WARNING;
    std::string message;
    std::string informative;
    // In order; the first is the default (Return) and answers 1000, the next 1001, ...
    std::vector<std::string> buttons;
    // The title of a check box under the texts ("do not ask again"); none when empty.
    std::string suppressionTitle;
    std::string title;  // the window's title; none when empty
};

struct MessageDialogAnswer {
    int response = 1000;
    bool suppressionChecked = false;
};

inline constexpr int kFirstButtonResponse = 1000;

// Runs a modal GtkMessageDialog in a nested main loop and gives the pressed button's
// response; closing the dialog without a button answers the first (it is the default).
// `shown` runs once the dialog is on screen, with the dialog.
int runMessageDialog(const MessageDialogSpec& spec, const std::function<void(GtkDialog*)>& shown = {});
// The same, with the check box's state when the dialog closed.
MessageDialogAnswer runMessageDialogAnswering(const MessageDialogSpec& spec,
                                              const std::function<void(GtkDialog*)>& shown = {});
// The dialog's check box, if it has one (tests tick it).
GtkToggleButton* suppressionCheckBox(GtkDialog* dialog);

}  // namespace tessiva::gtk
