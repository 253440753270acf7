/*
 * Builds a GtkMessageDialog from a spec, runs it in a nested main loop and turns GTK's response
 * into a button number and a check box state. Both run functions take the same path; the plain one
 * just drops the check box state. The check box is attached to the dialog under a data key, so the
 * `shown` callback can reach it as well as the code that collects the answer.
 */
#include "platform/gtk/MessageDialog.h"

namespace tessiva::gtk {

namespace {
constexpr const char* kSuppressionKey = "tessiva-suppression-check-box";
}  // namespace

// The pointer is borrowed from the dialog and is null when the spec gave no suppression title.
GtkToggleButton* suppressionCheckBox(GtkDialog* dialog) {
    return static_cast<GtkToggleButton*>(g_object_get_data(G_OBJECT(dialog), kSuppressionKey));
}

int runMessageDialog(const MessageDialogSpec& spec, const std::function<void(GtkDialog*)>& shown) {
    return runMessageDialogAnswering(spec, shown).response;
}

MessageDialogAnswer runMessageDialogAnswering(const MessageDialogSpec& spec,
                                              const std::function<void(GtkDialog*)>& shown) {
    // The message goes in as an argument of "%s", so a percent sign in it is not read as a format.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, spec.type, GTK_BUTTONS_NONE, "%s",
                                               spec.message.c_str());
    if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(widget), spec.title.c_str());
    if (!spec.informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", spec.informative.c_str());
    auto* dialog = GTK_DIALOG(widget);
    // Details such as error texts and addresses may hold long unbroken words: break them
    // anywhere rather than widen the dialog past the screen.
    GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))));
    for (GList* node = labels; node; node = node->next)
        if (GTK_IS_LABEL(node->data)) {
            gtk_label_set_line_wrap_mode(GTK_LABEL(node->data), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(GTK_LABEL(node->data), 60);
        }
    g_list_free(labels);
    if (!spec.suppressionTitle.empty()) {
        GtkWidget* check = gtk_check_button_new_with_label(spec.suppressionTitle.c_str());
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        gtk_box_pack_end(GTK_BOX(area), check, FALSE, FALSE, 0);
        gtk_widget_show(check);
        g_object_set_data(G_OBJECT(widget), kSuppressionKey, check);
    }
    // After the loop `response` is one past the last button: two buttons get 1000 and 1001 and
    // leave it at 1002, the upper bound for the check on the answer.
    int response = kFirstButtonResponse;
    for (const auto& label : spec.buttons) gtk_dialog_add_button(dialog, label.c_str(), response++);
    if (!spec.buttons.empty()) gtk_dialog_set_default_response(dialog, kFirstButtonResponse);
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
    if (shown) {
        // The signal needs a copy on the heap; the closure's notify deletes it when the handler
        // goes away with the widget.
        auto* callback = new std::function<void(GtkDialog*)>(shown);
        g_signal_connect_data(
            widget, "map-event",
            G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                (*static_cast<std::function<void(GtkDialog*)>*>(data))(GTK_DIALOG(w));
                // FALSE lets the other handlers of the event run too.
                return FALSE;
            }),
            callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkDialog*)>*>(data); },
            G_CONNECT_DEFAULT);
    }
    int answer = gtk_dialog_run(dialog);
    MessageDialogAnswer result;
    // The check box is destroyed with the dialog, so its state must be read first.
    if (auto* check = suppressionCheckBox(dialog)) result.suppressionChecked = gtk_toggle_button_get_active(check);
    gtk_widget_destroy(widget);
    // With two buttons 1001 passes through, while GTK_RESPONSE_DELETE_EVENT, which is negative,
    // becomes 1000. Without buttons the range is empty and each answer becomes 1000.
    result.response = answer < kFirstButtonResponse || answer >= response ? kFirstButtonResponse : answer;
    return result;
}

}  // namespace tessiva::gtk
