/*
 * Builds the GTK window around a view-model and keeps one instance for the process. The presenter
 * creates model and window on the first request, attaches them and starts a load; the button later
 * asks the same model for another. Results come back through showStateText and setLoading, posted
 * to the GLib main loop, so that loop must run for a load to finish.
 */
#include "app/support/diagnostics/DiagnosticsWindow.h"

#include "platform/gtk/GLibMainExecutor.h"

namespace tessiva::app {

GtkDiagnosticsWindow::GtkDiagnosticsWindow(std::shared_ptr<DiagnosticsViewModel> model) : model_(std::move(model)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK owns a toplevel's first reference, so this adds one. It keeps window_ valid through
    // gtk_widget_destroy until the destructor's unref.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, "Diagnostics");
    gtk_window_set_default_size(window_, 700, 600);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    GdkGeometry minimum{};
    minimum.min_width = 640;
    minimum.min_height = 480;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // Kept for the next request: closing only hides.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(stack), 16);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<b>App state</b>");
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(stack), heading, FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    text_ = GTK_TEXT_VIEW(gtk_text_view_new());
    gtk_text_view_set_editable(text_, FALSE);
    gtk_text_view_set_monospace(text_, TRUE);
    gtk_text_view_set_wrap_mode(text_, GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(text_));
    gtk_box_pack_start(GTK_BOX(stack), scroll, TRUE, TRUE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    refresh_ = GTK_BUTTON(gtk_button_new_with_label("Refresh"));
    g_signal_connect(refresh_, "clicked", G_CALLBACK(onRefresh), this);
    gtk_box_pack_start(GTK_BOX(row), GTK_WIDGET(refresh_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(stack), row, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(window_), stack);
    // Shows the contents only; the window itself appears when show presents it.
    gtk_widget_show_all(stack);
}

GtkDiagnosticsWindow::~GtkDiagnosticsWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void GtkDiagnosticsWindow::showStateText(const std::string& text) {
    // The length is given in bytes, and GTK expects the text to be valid UTF-8.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(text_), text.c_str(), static_cast<gint>(text.size()));
}

void GtkDiagnosticsWindow::setLoading(bool loading) { gtk_widget_set_sensitive(GTK_WIDGET(refresh_), !loading); }

void GtkDiagnosticsWindow::onRefresh(GtkButton*, gpointer self) {
    static_cast<GtkDiagnosticsWindow*>(self)->model_->loadState();
}

namespace {
std::shared_ptr<GtkDiagnosticsWindow>& shown() {
    // The holder is never deleted, so static destruction at exit does not run the window's
    // destructor and its GTK calls.
    static auto* window = new std::shared_ptr<GtkDiagnosticsWindow>();
    return *window;
}
}  // namespace

GtkDiagnosticsWindow& DiagnosticsWindowPresenter::show(const DiagnosticsViewModel::StateSource& source) {
    auto& window = shown();
    // The source is used on the first call only; later calls ignore theirs and present the
    // existing window with the text it has.
    if (!window) {
        auto model = std::make_shared<DiagnosticsViewModel>(
            source, [](std::function<void()> work) { gtk::GLibMainExecutor::shared().post(std::move(work)); },
            runtime::poolExecutor());
        window = std::make_shared<GtkDiagnosticsWindow>(model);
        // Attaching comes before loading, so the button is already greyed out while the first load
        // runs.
        model->attach(window);
        model->loadState();
    }
    gtk_window_present(window->window());
    return *window;
}

// Null until show has made the window.
GtkDiagnosticsWindow* DiagnosticsWindowPresenter::current() { return shown().get(); }

}  // namespace tessiva::app
