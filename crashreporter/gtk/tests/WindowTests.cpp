/*
 * Drives the real GTK window through CrashReporter::query and checks the reply it gives back. Each
 * test hands WindowRun the query's arguments and a scripted user; the call blocks while the window
 * is up, and the user acts from inside it once the window is drawn. What the user reads off the
 * widgets is copied to locals and compared after the call, because the window belongs to the
 * query. The suite opens the display before its first test.
 */
#include <gtest/gtest.h>

#include "crashreporter/CrashReporter.h"
#include "crashreporter/gtk/GtkCrashReportWindow.h"
#include "crashreporter/gtk/tests/GtkTestSupport.h"
#include "crashreporter/tests/Fakes.h"
#include "testsupport/TempDir.h"

namespace tessiva::crashreporter {
namespace {

using guitest::findNamed;

const std::filesystem::path kResources = TESSIVA_BUNDLE_DIR "/share/tessiva/crashreporter";

// The real window on the installed resources; a scripted user acts once it is drawn.
struct WindowRun {
    GtkAppShell shell{true};
    fakes::Log log;
    // Kept apart from the folder `strings` reads, so a test can point the window loader elsewhere
    // and still have the texts. The loader is built on each call and so sees a change made before
    // it.
    std::filesystem::path resources = kResources;
    StringsTable strings{kResources, {}};

    CrashReporterUserReply operator()(const QueryArguments& arguments, std::function<void(GtkWindow*)> user) {
        GtkWindowLoader loader(shell, resources, true, log);
        CrashReporter reporter(shell, loader, strings);
        // Has to exist before query(), which returns only when the window is done; without the
        // hook nobody would close it.
        guitest::WhenShown whenShown(std::move(user));
        return reporter.query(arguments);
    }
};

// A null `email` leaves the field as the reporter filled it. The email replaces what is there,
// while the notes are inserted at the cursor, so a second call would add to them; -1 means the
// text runs to its terminating zero.
void type(GtkWindow* window, const char* email, const char* notes) {
    if (email) gtk_entry_set_text(GTK_ENTRY(findNamed(GTK_WIDGET(window), "emailTextField")), email);
    GtkTextView* view = GTK_TEXT_VIEW(findNamed(GTK_WIDGET(window), "notesTextView"));
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(view), notes, -1);
}

// Emits the button's own "clicked" signal, so neither pointer position nor focus matters.
void click(GtkWindow* window, const char* button) { gtk_button_clicked(GTK_BUTTON(findNamed(GTK_WIDGET(window), button))); }

class CrashReportWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guitest::initGtk(); }
};

TEST_F(CrashReportWindowTest, EachButtonGivesItsReply) {
    struct Case {
        const char* button;
        bool send, reset;
    };
    for (const Case c : {Case{"sendButton", true, false}, Case{"resetButton", false, true},
                         Case{"ignoreButton", false, false}}) {
        // A new run for each button, so that no text typed in the last round is left in the
        // window.
        WindowRun run;
        const auto reply = run({}, [&](GtkWindow* window) {
            type(window, "typed@x.org", "line one\nline \"two\" ü");
            click(window, c.button);
        });
        // The reply's order is email, notes, reset, send, while Case has send before reset; hence
        // c.reset comes first here. For "sendButton" this gives {..., false, true}.
        EXPECT_EQ(reply, (CrashReporterUserReply{"typed@x.org", "line one\nline \"two\" ü", c.reset, c.send}))
            << c.button;
    }
}

// The crashed name carries markup characters on purpose. gtk_label_get_text returns the text
// without markup, so if the label had parsed the name, the <b> tags would be missing from
// `mainText` and the comparison would fail.
TEST_F(CrashReportWindowTest, ShowsWhatCrashedWithTheProductIcon) {
    WindowRun run;
    std::string title, mainText;
    bool iconSet = false;
    const auto reply = run({.mainAppPath = TESSIVA_BUNDLE_DIR,
                            .windowTitle = "Tessiva crash report",
                            .crashedAppName = "Tessiva <b>Helper</b>",
                            .email = "kept@x.org"},
                           [&](GtkWindow* window) {
                               guitest::saveScreenshot(GTK_WIDGET(window), "crash-report-window");
                               title = gtk_window_get_title(window);
                               mainText = gtk_label_get_text(GTK_LABEL(findNamed(GTK_WIDGET(window), "titleTextField")));
                               GtkImage* icon = GTK_IMAGE(findNamed(GTK_WIDGET(window), "iconView"));
                               // A pixbuf means that picture data was loaded; an image set by icon
                               // name would report another storage type.
                               iconSet = gtk_image_get_storage_type(icon) == GTK_IMAGE_PIXBUF &&
                                         gtk_window_get_icon(window) != nullptr;
                               type(window, nullptr, "notes");
                               click(window, "sendButton");
                           });
    EXPECT_EQ(title, "Tessiva crash report");
    // Built from the same table the reporter uses, so a change of wording in the resources does
    // not break the test.
    EXPECT_EQ(mainText, formatWithText(run.strings.text("main_text_app_crashed"), "Tessiva <b>Helper</b>"));
    EXPECT_TRUE(iconSet);
    EXPECT_EQ(reply, (CrashReporterUserReply{"kept@x.org", "notes", false, true}));
}

// Gives no window title, so the one from the window's resource must stay, and edits the prefilled
// email, so the reply must carry the field's content and not the argument. The component flag
// selects the other main text.
TEST_F(CrashReportWindowTest, ComponentTextEditedEmailAndTheResourceDefaults) {
    WindowRun run;
    std::string mainText;
    bool iconSet = false;
    // A folder without the product's picture: the desktop's icon for it.
    tessiva::testing::TempDir plainFolder;
    const auto reply = run({.mainAppPath = plainFolder.path().string(),
                            .crashedAppName = "Filter helper",
                            .email = "old@x.org",
                            .isComponentCrashed = true},
                           [&](GtkWindow* window) {
                               guitest::saveScreenshot(GTK_WIDGET(window), "crash-report-window-component");
                               mainText = gtk_label_get_text(GTK_LABEL(findNamed(GTK_WIDGET(window), "titleTextField")));
                               GtkEntry* entry = GTK_ENTRY(findNamed(GTK_WIDGET(window), "emailTextField"));
                               EXPECT_STREQ(gtk_entry_get_text(entry), "old@x.org");
                               gtk_entry_set_text(entry, "new@x.org");
                               EXPECT_STREQ(gtk_window_get_title(window), "Tessiva Crash Reporter");
                               GtkImage* icon = GTK_IMAGE(findNamed(GTK_WIDGET(window), "iconView"));
                               iconSet = gtk_image_get_storage_type(icon) == GTK_IMAGE_PIXBUF;
                               click(window, "ignoreButton");
                           });
    EXPECT_EQ(mainText, formatWithText(run.strings.text("main_text_feature_crashed"), "Filter helper"));
    EXPECT_TRUE(iconSet);
    EXPECT_EQ(reply, (CrashReporterUserReply{"new@x.org", "", false, false}));
}

// Both ways out must keep what was typed and answer like the ignore button, with reset and send
// false. The loop's first round closes the window, the second presses Escape.
TEST_F(CrashReportWindowTest, ClosingOrEscapeIgnores) {
    for (const bool escape : {false, true}) {
        WindowRun run;
        const auto reply = run({.email = "a@b.c"}, [&](GtkWindow* window) {
            type(window, nullptr, "n");
            if (!escape) {
                gtk_window_close(window);
                return;
            }
            GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
            // gdk_event_free releases the event's window, so the event needs a reference of its
            // own; without it the widget's GDK window would lose one it still counts on.
            event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
            event->key.keyval = GDK_KEY_Escape;
            gboolean handled = FALSE;
            // Emission is synchronous: the handlers have run when this returns, and the event may
            // be freed.
            g_signal_emit_by_name(window, "key-press-event", event, &handled);
            gdk_event_free(event);
        });
        EXPECT_EQ(reply, (CrashReporterUserReply{"a@b.c", "n", false, false})) << (escape ? "escape" : "close");
    }
}

// Covers a missing resource and then, in the same folder, one that parses but lacks the expected
// widgets. In both cases the user callback must not run and the reply must equal a default one, so
// the given email is not passed on.
TEST_F(CrashReportWindowTest, WithoutTheWindowResourceTheInitialReply) {
    tessiva::testing::TempDir empty;
    WindowRun run;
    run.resources = empty.path();
    const auto reply = run({.email = "dropped@x.org"}, [](GtkWindow*) { ADD_FAILURE() << "a window was shown"; });
    EXPECT_EQ(reply, CrashReporterUserReply{});
    ASSERT_FALSE(run.log.lines.empty());
    // The last log line has to name the file that could not be loaded.
    EXPECT_NE(run.log.lines.back().find("CrashReporterWindowController.ui"), std::string::npos);

    // A resource that is not a window of the expected shape.
    empty.write("CrashReporterWindowController.ui",
                R"(<interface><object class="GtkWindow" id="window"/></interface>)");
    EXPECT_EQ(run({}, [](GtkWindow*) { ADD_FAILURE() << "a window was shown"; }), CrashReporterUserReply{});
}

}  // namespace
}  // namespace tessiva::crashreporter
