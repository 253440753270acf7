/*
 * Builds and shows a GTK window with a switch for each blocker type and, when there is a
 * publisher, a further row for GNOME Web. A request runs on the main executor: the first one
 * builds the widgets, later ones reuse them, refresh the GNOME Web row and move the focus to the
 * blocker asked for. A toggle by the user reaches a "state-set" handler, which calls the host or
 * the publisher and then settles the switch itself. Changes in the publisher come back as a posted
 * refresh of its row. The handlers hold raw pointers, so the widgets must go before what they
 * point to.
 */
#include "app/services/safari/window/BlockerPreferencesWindow.h"

#include <gtk/gtk.h>

#include <map>

#include "app/storage/blockers/SafariBlockerType.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::services {

namespace {

// There is no default case, so a compiler with enum warnings on points out a type added without a
// title.
const char* titleOf(SafariBlockerType type) {
    switch (type) {
        case SafariBlockerType::general: return "General";
        case SafariBlockerType::privacy: return "Privacy";
        case SafariBlockerType::security: return "Security";
        case SafariBlockerType::socialWidgetsAndAnnoyances: return "Social widgets and annoyances";
        case SafariBlockerType::other: return "Other";
        case SafariBlockerType::custom: return "Custom";
        case SafariBlockerType::advanced: return "Advanced rules";
    }
    return "";
}

// The user data of one blocker's handler. `host` and `switched` are borrowed from the window
// object, which must outlive the switch; Widgets::contexts owns the struct.
struct SwitchContext {
    platform::ContentBlockerHost* host;
    std::string identifier;
    const std::function<void(const std::string&)>* switched;
};

// At "state-set" GTK has already moved "active" to the wanted value, while "state" is still the
// one in force. Returning TRUE stops GTK's default handler, which would set the state without
// regard to the host's answer.
gboolean onSwitchToggled(GtkSwitch* widget, gboolean state, gpointer data) {
    auto* context = static_cast<SwitchContext*>(data);
    // The host is asked first: on an error neither the state is set nor `switched` told.
    if (auto error = context->host->setEnabled(context->identifier, state)) {
        LogError("Switching blocker " + context->identifier + " failed");
        return TRUE;  // the switch keeps its old position
    }
    // "active" has this value already, so this does not emit "state-set" again.
    gtk_switch_set_state(widget, state);
    // `switched` may be left out at construction, and calling an empty std::function throws.
    if (*context->switched) (*context->switched)(context->identifier);
    return TRUE;
}

// The state is settled at once; a change GNOME Web has still to take shows in the row's label
// instead. This function and the publisher pointer together identify the handler that showState
// blocks.
gboolean onGnomeWebToggled(GtkSwitch* widget, gboolean state, gpointer data) {
    static_cast<platform::GnomeWebPublisher*>(data)->switchOn(state);
    gtk_switch_set_state(widget, state);
    return TRUE;
}

constexpr const char* kGnomeWebOffByHand =
    "GNOME Web's own ad blocking is switched off in its preferences: it filters no pages. Switch this on to switch it "
    "on again.";

constexpr const char* kGnomeWebProtectionOff = "Protection is off: GNOME Web filters no pages with the content blockers.";

// The GNOME Web switch, set to what the publisher says without switching anything, and
// why GNOME Web has not taken the last change when it waits long.
struct GnomeWebSwitchRow {
    // Borrowed pointers: both widgets belong to the window's tree, the publisher to the window
    // object.
    GtkWidget* toggle = nullptr;
    platform::GnomeWebPublisher* publisher = nullptr;
    GtkWidget* behind = nullptr;

    void showState() const {
        const bool offByHand = publisher->isAdblockOffByHand();
        const auto why = publisher->behind();
        // The first reason that applies wins. With the publisher switched on and ad blocking off
        // by hand, the text tells of the latter even if a change is waiting too.
        const std::string text = offByHand ? std::string(kGnomeWebOffByHand)
                                 : !why.empty() ? "GNOME Web has not taken the last change yet: " + why
                                 : publisher->isSwitchedOn() && publisher->blockersPause() ? kGnomeWebProtectionOff
                                                                                          : "";
        gtk_label_set_text(GTK_LABEL(behind), text.c_str());
        gtk_widget_set_visible(behind, !text.empty());
        // GNOME Web filters nothing with its ad blocking switched off by hand.
        const gboolean on = publisher->isSwitchedOn() && !offByHand;
        // Both values are compared because "active" and "state" can differ while a toggle is being
        // handled.
        if (gtk_switch_get_active(GTK_SWITCH(toggle)) == on && gtk_switch_get_state(GTK_SWITCH(toggle)) == on) return;
        // gtk_switch_set_active emits "state-set" as a click does. Unblocked, showing "off by
        // hand" would call switchOn(false) and turn a mere display into a change.
        g_signal_handlers_block_by_func(toggle, reinterpret_cast<gpointer>(onGnomeWebToggled), publisher);
        gtk_switch_set_active(GTK_SWITCH(toggle), on);
        // Does the work when only the state differed, since set_active then returns without doing
        // anything.
        gtk_switch_set_state(GTK_SWITCH(toggle), on);
        g_signal_handlers_unblock_by_func(toggle, reinterpret_cast<gpointer>(onGnomeWebToggled), publisher);
    }
};

}  // namespace

struct BlockerPreferencesWindow::Widgets {
    GtkWidget* window = nullptr;
    std::map<std::string, GtkWidget*> switches;
    // Must outlive the switches, whose handlers point to these structs; the destructor destroys
    // the window while they still exist.
    std::vector<std::unique_ptr<SwitchContext>> contexts;
    std::shared_ptr<GnomeWebSwitchRow> gnomeWeb;  // the posted refreshes hold it weakly
    // Keeps the row's observation of the publisher; the destructor releases it before the row.
    std::shared_ptr<void> gnomeWebObservation;
};

BlockerPreferencesWindow::BlockerPreferencesWindow(std::shared_ptr<platform::ContentBlockerHost> host,
                                                   runtime::Executor mainExecutor,
                                                   std::shared_ptr<platform::GnomeWebPublisher> gnomeWeb,
                                                   std::function<void(const std::string&)> switched)
    : host_(std::move(host)),
      mainExecutor_(std::move(mainExecutor)),
      gnomeWeb_(std::move(gnomeWeb)),
      switched_(std::move(switched)) {}

// Needs `widgets_` and `gnomeWeb_` set. Takes two grid rows: after seven blockers (rows 0 to 6)
// the heading is in row 7, the texts and the switch in row 8.
void BlockerPreferencesWindow::addGnomeWebRow(GtkWidget* grid, int row) {
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<b>Browsers</b>");
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_widget_set_margin_top(heading, 8);
    gtk_grid_attach(GTK_GRID(grid), heading, 0, row, 2, 1);
    GtkWidget* label = gtk_label_new("GNOME Web");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* toggle = gtk_switch_new();
    gtk_widget_set_name(toggle, "gnome-web");
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    const bool installed = gnomeWeb_->isBrowserInstalled();
    // Set before the handler is connected, so the first value is not taken for a toggle.
    gtk_switch_set_active(GTK_SWITCH(toggle), installed && gnomeWeb_->isSwitchedOn());
    const char* note = installed ? "Filters pages in GNOME Web with the blockers switched on above"
                                 : "GNOME Web is not installed";
    GtkWidget* detail = gtk_label_new(note);
    gtk_label_set_xalign(GTK_LABEL(detail), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(detail), "dim-label");
    GtkWidget* behind = nullptr;
    if (installed) {
        g_signal_connect(toggle, "state-set", G_CALLBACK(onGnomeWebToggled), gnomeWeb_.get());
        // Follows GNOME Web's state, whichever switch or person changed it.
        behind = gtk_label_new(nullptr);
        gtk_widget_set_name(behind, "gnome-web-behind");
        gtk_label_set_xalign(GTK_LABEL(behind), 0);
        gtk_label_set_line_wrap(GTK_LABEL(behind), TRUE);
        // Without this, gtk_widget_show_all in showOnMain would show the label even when it has
        // nothing to say.
        gtk_widget_set_no_show_all(behind, TRUE);
        widgets_->gnomeWeb = std::make_shared<GnomeWebSwitchRow>(GnomeWebSwitchRow{toggle, gnomeWeb_.get(), behind});
        // The callback only posts, so the widgets are touched on the main executor whichever
        // thread the publisher calls from. It captures no `this`: a refresh still queued when the
        // window object goes finds the row gone and does nothing.
        widgets_->gnomeWebObservation =
            gnomeWeb_->observeState([main = mainExecutor_, row = std::weak_ptr(widgets_->gnomeWeb)] {
                asio::post(main, [row] {
                    if (auto alive = row.lock()) alive->showState();
                });
            });
    } else {
        gtk_widget_set_sensitive(toggle, FALSE);
    }
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(texts), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), detail, FALSE, FALSE, 0);
    if (behind) gtk_box_pack_start(GTK_BOX(texts), behind, FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(grid), texts, 0, row + 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), toggle, 1, row + 1, 1, 1);
}

// The order matters: end the observation, drop the row so that queued refreshes find nothing, then
// destroy the window while the contexts, host and publisher still exist. It calls GTK, so it
// belongs on the GTK thread.
BlockerPreferencesWindow::~BlockerPreferencesWindow() {
    if (!widgets_) return;
    widgets_->gnomeWebObservation.reset();
    widgets_->gnomeWeb.reset();
    if (widgets_->window) gtk_widget_destroy(widgets_->window);
}

// The work captures `this`, so the object must outlive the returned task.
runtime::Task<void> BlockerPreferencesWindow::showPreferences(std::string bundleIdentifier) {
    runtime::Task<void> show = runtime::onStrand<void>(asio::make_strand(mainExecutor_),
                                                       [this, bundleIdentifier] { return showOnMain(bundleIdentifier); });
    co_await std::move(show);
}

runtime::Task<void> BlockerPreferencesWindow::showOnMain(std::string shown) {
    if (!widgets_) {
        // Set before the rows are built, because addGnomeWebRow and the loop below store into it.
        widgets_ = std::make_unique<Widgets>();
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Content blockers");
        gtk_window_set_default_size(GTK_WINDOW(window), 420, 0);
        // Closing only hides the window, so the widget pointers kept in `widgets_` stay valid for
        // the next request.
        g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        GtkWidget* grid = gtk_grid_new();
        gtk_container_set_border_width(GTK_CONTAINER(grid), 16);
        gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
        gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
        int row = 0;
        for (auto type : allSafariBlockerTypes()) {
            const std::string identifier(app::bundleIdentifier(type));
            GtkWidget* label = gtk_label_new(titleOf(type));
            gtk_widget_set_hexpand(label, TRUE);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            GtkWidget* toggle = gtk_switch_new();
            const auto state = host_->getState(identifier);
            if (state.state) {
                // As in the GNOME Web row, the value is set before connecting, so it is not sent
                // back to the host.
                gtk_switch_set_active(GTK_SWITCH(toggle), state.state->isEnabled);
                auto context = std::make_unique<SwitchContext>(SwitchContext{host_.get(), identifier, &switched_});
                g_signal_connect(toggle, "state-set", G_CALLBACK(onSwitchToggled), context.get());
                // Moving the unique_ptr leaves the struct where it is, so the pointer given to the
                // signal stays good.
                widgets_->contexts.push_back(std::move(context));
            } else {
                gtk_switch_set_active(GTK_SWITCH(toggle), TRUE);
                gtk_widget_set_sensitive(toggle, FALSE);  // not a content blocker of this host
            }
            gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
            gtk_grid_attach(GTK_GRID(grid), toggle, 1, row, 1, 1);
            widgets_->switches[identifier] = toggle;
            ++row;
        }
        if (gnomeWeb_) addGnomeWebRow(grid, row);
        gtk_container_add(GTK_CONTAINER(window), grid);
        widgets_->window = window;
    }
    // Gives the label its first text and renews the row on each later request.
    if (widgets_->gnomeWeb) widgets_->gnomeWeb->showState();
    gtk_widget_show_all(widgets_->window);
    gtk_window_present(GTK_WINDOW(widgets_->window));
    // An identifier with no switch leaves the focus as it is.
    if (auto found = widgets_->switches.find(shown); found != widgets_->switches.end())
        gtk_widget_grab_focus(found->second);
    co_return;
}

// Touches no GTK and finishes at once, so a caller that awaits it simply goes on.
runtime::Task<void> LoggedExtensionPreferences::showPreferences(std::string bundleIdentifier) {
    LogInfo("Extension preferences requested for " + bundleIdentifier + " (no display)");
    co_return;
}

}  // namespace tessiva::app::services
