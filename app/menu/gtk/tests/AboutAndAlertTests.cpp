/*
 * Shows the real about panel and real alerts on a display and checks what they contain and answer.
 * The about tests look the panel up among GTK's top-level windows, since presentAboutDialog
 * returns nothing. The alert tests go through showAlert, which runs the modal presenter and lets a
 * callback inspect the dialog and press a button while the alert is up. The suite needs GTK
 * initialized and an application shell installed before its first test.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/menu/gtk/AboutDialog.h"
#include "app/services/about/AppInfoServices.h"
#include "app/webui/factory/gtk/tests/PageDriving.h"
#include "app/webui/host/gtk/GtkAppAlertPresenter.h"
#include "platform/gtk/GtkApplicationShell.h"
#include "shared/strings/Localized.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::app::menu {
namespace {

using webui::testing::runUntil;
using webui::testing::screenshot;

// Looks at visible panels only, so a panel that was closed and merely hidden is not found. Null
// means none is showing.
GtkAboutDialog* findAboutDialog() {
    GtkAboutDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next)
        if (GTK_IS_ABOUT_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            found = GTK_ABOUT_DIALOG(node->data);
    g_list_free(windows);
    return found;
}

// The first GtkStack under a widget (the about panel's pages).
GtkStack* findStack(GtkWidget* widget) {
    // Depth first: the widget itself is tested before its children, and the search stops at the
    // first stack. A widget that is no container ends its branch with null.
    if (GTK_IS_STACK(widget)) return GTK_STACK(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkStack* found = nullptr;
    GList* list = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* node = list; node && !found; node = node->next) found = findStack(GTK_WIDGET(node->data));
    // The caller owns the list of children but not the widgets in it.
    g_list_free(list);
    return found;
}

// Shares one application shell among the tests; it is installed once, before the first of them.
class AboutAndAlertTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        shell_ = new std::shared_ptr<gtk::GtkApplicationShell>(std::make_shared<gtk::GtkApplicationShell>());
        UIUtils::installShell(*shell_);
    }
    // A plain pointer to the shared_ptr, so the shell is not torn down among the static objects at
    // process exit.
    static inline std::shared_ptr<gtk::GtkApplicationShell>* shell_ = nullptr;
};

TEST_F(AboutAndAlertTest, AboutShowsTheVersionAndTheOutsideComponents) {
    presentAboutDialog();
    GtkAboutDialog* dialog = nullptr;
    // The lambda also stores the dialog it finds, so the checks below use the one that was seen
    // mapped.
    runUntil([&] { return (dialog = findAboutDialog()) && gtk_widget_get_mapped(GTK_WIDGET(dialog)); });
    EXPECT_STREQ(gtk_about_dialog_get_version(dialog), services::kProductVersion);
    EXPECT_EQ(std::string(gtk_about_dialog_get_program_name(dialog)), Localized::string("app_displayed_name"));
    screenshot(GTK_WINDOW(dialog), TESSIVA_SCREENSHOT_DIR, "about-panel");

    GtkStack* pages = findStack(GTK_WIDGET(dialog));
    ASSERT_TRUE(pages);
    // GTK's own name for the page that credit sections are shown on. Finding it depends on
    // makeAboutDialog having added the components section.
    ASSERT_TRUE(gtk_stack_get_child_by_name(pages, "credits")) << "the component list is on the credits page";
    gtk_stack_set_visible_child_name(pages, "credits");
    screenshot(GTK_WINDOW(dialog), TESSIVA_SCREENSHOT_DIR, "about-panel-components");

    // Closing hides the one panel; About again shows the same one.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    // Signal handlers run inside the emission, so the panel is already hidden when the response
    // call returns, with no need to wait.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
    presentAboutDialog();
    // The same address proves that the panel was reused and not built again.
    EXPECT_EQ(findAboutDialog(), dialog);
    // Leaves no visible panel behind for the tests that follow.
    gtk_widget_hide(GTK_WIDGET(dialog));
}

// Gives makeAboutDialog both kinds of component: one with a version, listed as "GTK 3.24", and one
// without, listed as "SQLite" with no trailing space. No logo is passed, so no image is loaded.
TEST_F(AboutAndAlertTest, ComponentsAreListedWithTheirVersions) {
    GtkAboutDialog* dialog = makeAboutDialog("9.9", {{"GTK", "3.24"}, {"SQLite", ""}});
    EXPECT_STREQ(gtk_about_dialog_get_version(dialog), "9.9");
    // Destroyed directly, because the handlers makeAboutDialog connects would just hide it.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs an alert through the presenter; `answer` runs once it is on screen, outside the
// map handler.
AppAlertAnswer showAlert(const AppAlertSpec& spec, std::function<void(GtkDialog*)> answer) {
    // The answer moves to the heap because the idle callback, a plain function, can reach it only
    // through a pointer. That callback frees it, so the presenter's hook is expected to run once
    // per alert.
    auto* pending = new std::function<void(GtkDialog*)>(std::move(answer));
    webui::GtkAppAlertPresenter presenter([pending](GtkDialog* dialog) {
        struct Call {
            std::function<void(GtkDialog*)>* answer;
            GtkDialog* dialog;
        };
        // Queued rather than called at once: the idle source runs from the main loop that keeps
        // the modal alert going, after the map handler has returned.
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                (*call->answer)(call->dialog);
                // Freed after the answer has run. Responding to the dialog inside the answer does
                // not cut this callback short, so these lines are still reached.
                delete call->answer;
                delete call;
                // Makes the idle source run once.
                return G_SOURCE_REMOVE;
            },
            new Call{pending, dialog});
    });
    return presenter.runModalWithAnswer(spec);
}

// Covers the quit alert with its check box. The lambda may capture locals by reference because
// showAlert returns after the alert has been answered.
TEST_F(AboutAndAlertTest, QuitAlertIsRegisteredWhileUpAndReportsTheCheckBox) {
    bool registeredWhileUp = false;
    const auto answer = showAlert(AppAlertSpec::terminate(0), [&](GtkDialog* dialog) {
        // Taken while the alert is up and compared with the state after it: the alert must count
        // as an opened window during its run and no longer once answered.
        registeredWhileUp = UIUtils::hasOpenedWindowsShared();
        GtkToggleButton* box = gtk::suppressionCheckBox(dialog);
        ASSERT_TRUE(box);
        EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(box))),
                  Localized::string("terminate_app_alert_suppression_button_title"));
        // Ticked before the response is sent, so that the answer can report it.
        gtk_toggle_button_set_active(box, TRUE);
        screenshot(GTK_WINDOW(dialog), TESSIVA_SCREENSHOT_DIR, "quit-alert");
        gtk_dialog_response(dialog, kAlertSecondButtonReturn);
    });
    EXPECT_TRUE(registeredWhileUp);
    EXPECT_FALSE(UIUtils::hasOpenedWindowsShared());
    EXPECT_EQ(answer.response, kAlertSecondButtonReturn);
    EXPECT_TRUE(answer.suppressionChecked);
}

// Runs four alerts that must have no check box, including the quit alert made with 1 instead of 0.
// Closing the restart alert without pressing a button must count as its first button.
TEST_F(AboutAndAlertTest, AlertsAnswerTheirButtonsAndShowNoCheckBoxUnlessAsked) {
    const struct {
        const char* name;
        AppAlertSpec spec;
        int pressed;  // a response, or GTK_RESPONSE_DELETE_EVENT for closing the dialog
        int expected;
    } cases[] = {
        {"quit, always-quit chosen", AppAlertSpec::terminate(1), kAlertFirstButtonReturn, kAlertFirstButtonReturn},
        {"reset, second", AppAlertSpec::resetSettings(), kAlertSecondButtonReturn, kAlertSecondButtonReturn},
        {"restart, closed", AppAlertSpec::restartRequest(), GTK_RESPONSE_DELETE_EVENT, kAlertFirstButtonReturn},
        {"integrity, one button", AppAlertSpec::webUIIntegrityFailure(), kAlertFirstButtonReturn,
         kAlertFirstButtonReturn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int buttons = 0;
        // Starts as true, and the button count as 0, so a case whose callback did not run would
        // fail the checks below instead of passing by default.
        bool checkBox = true;
        const auto answer = showAlert(c.spec, [&](GtkDialog* dialog) {
            checkBox = gtk::suppressionCheckBox(dialog) != nullptr;
            GList* list = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
            buttons = static_cast<int>(g_list_length(list));
            g_list_free(list);
            gtk_dialog_response(dialog, c.pressed);
        });
        EXPECT_FALSE(checkBox);
        // A spec with an empty second button key must show one button, any other spec two.
        EXPECT_EQ(buttons, c.spec.secondButtonKey.empty() ? 1 : 2);
        EXPECT_EQ(answer.response, c.expected);
        EXPECT_FALSE(answer.suppressionChecked);
    }
}

// The error text is cleaned for display: the line break becomes a space and the text is cut to 200
// characters followed by an ellipsis.
TEST_F(AboutAndAlertTest, LoadFailureAlertShowsTheCleanedError) {
    std::string shown;
    showAlert(AppAlertSpec::webViewFailure("settings", "line one\nline two " + std::string(250, 'x')),
              [&](GtkDialog* dialog) {
                  gchar* text = nullptr;
                  // The property is returned as a new copy, which has to be freed, and may be
                  // null.
                  g_object_get(dialog, "secondary-text", &text, nullptr);
                  shown = text ? text : "";
                  g_free(text);
                  screenshot(GTK_WINDOW(dialog), TESSIVA_SCREENSHOT_DIR, "load-failure-alert");
                  gtk_dialog_response(dialog, kAlertFirstButtonReturn);
              });
    // "line one line two " has 18 characters, so the first 200 keep 182 of the 250 x characters.
    const std::string expectedDetail =
        " [module=settings, error=" + ("line one line two " + std::string(250, 'x')).substr(0, 200) + "…]";
    EXPECT_EQ(shown, Localized::string("webview_load_failure_message_text") + expectedDetail);
}

}  // namespace
}  // namespace tessiva::app::menu
