// The main program on a display, driven from outside as a person would: onboarding on a
// first run with the indicator hidden, and closing it ends the program; on a later run the
// indicator shown as protection on, the tray panel on a re-open, and Ctrl+Q asking whether
// to quit, answered from the keyboard; a start at login that shows no window; a bundle
// without a page that stops at once.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/main/gui/tests/IndicatorPanel.h"
#include "app/main/tests/MainProgramProcess.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/CommandOutput.h"
#include "testsupport/TempDir.h"
#include "testsupport/VisibleWindow.h"
#include "testsupport/WindowGeometry.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app {
namespace {

using mainprogram::MainProgram;
namespace fs = std::filesystem;

class ApplicationOnDisplayTest : public mainprogram::MainProgramTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
    // No session bus of the caller's: its panel, if any, is not the test's.
    void SetUp() override {
        MainProgramTest::SetUp();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Onboarding done, as its page would leave it.
    void completeOnboarding() {
        platform::UserDefaults("com.brakvel.safari.Brakvel",
                               home / "com.brakvel.safari.Brakvel" / "Library" / "Preferences")
            .set("firstRun", false);
    }

    // Serves the main context (the panel's bus) while waiting; false when the program
    // ended first.
    static bool until(MainProgram& program, const std::function<bool()>& condition) {
        for (;;) {
            gui::IndicatorPanel::pump();
            if (condition()) return true;
            if (!program.running()) return false;
            g_usleep(20 * 1000);
        }
    }

    // Hands every `step`-th pixel of the saved screenshot `name` to `look`, inside the
    // box of `halfWidth` by `halfHeight` around the middle (0: the whole screen) until
    // `look` says it has seen enough; false when the file cannot be read.
    static bool samplePixels(const std::string& name, int step, int halfWidth, int halfHeight,
                             const std::function<bool(const guchar*)>& look) {
        const std::string path = std::string(TESSIVA_SCREENSHOT_DIR) + "/" + name + ".png";
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (!pixbuf) return false;
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int left = halfWidth ? width / 2 - halfWidth : 0, right = halfWidth ? width / 2 + halfWidth : width;
        const int top = halfHeight ? height / 2 - halfHeight : 0, bottom = halfHeight ? height / 2 + halfHeight : height;
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
        bool more = true;
        for (int y = top; y < bottom && more; y += step)
            for (int x = left; x < right && more; x += step) more = look(pixels + y * stride + x * channels);
        g_object_unref(pixbuf);
        return true;
    }
    // The whole screen as a person sees it, saved as PNG; its number of distinct colours
    // in a sample tells a painted page from an empty window.
    static size_t screenshot(const std::string& name) {
        if (!tessiva::testing::saveScreenScreenshot(TESSIVA_SCREENSHOT_DIR, name)) return 0;
        std::set<uint32_t> colours;
        samplePixels(name, 7, 0, 0, [&](const guchar* p) {
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            return true;
        });
        return colours.size();
    }
    // Takes the screenshot once the page inside has painted more than a blank window.
    static void screenshotWhenPainted(const std::string& name) {
        while (screenshot(name) < 12) g_usleep(100 * 1000);
    }

    // The program's mapped windows (X window ids).
    static std::set<std::string> visibleWindows() {
        const auto ids = tessiva::testing::visibleWindows("--classname tessiva");
        return {ids.begin(), ids.end()};
    }
    // Waits for a window of the program that is not among `known`.
    static std::string newWindow(MainProgram& program, const std::set<std::string>& known) {
        std::string found;
        until(program, [&] {
            for (const auto& id : visibleWindows())
                if (!known.count(id)) found = id;
            return !found.empty();
        });
        return found;
    }
    // The share of light pixels in a box at the middle of the screen, where a centred
    // window shows its page.
    static double lightShareAtCentre(const std::string& name) {
        if (!tessiva::testing::saveScreenScreenshot(TESSIVA_SCREENSHOT_DIR, name)) return -1;
        int light = 0, all = 0;
        const bool read = samplePixels(name, 4, 150, 100, [&](const guchar* p) {
            light += (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 > 128;
            ++all;
            return true;
        });
        return read ? double(light) / all : -1;
    }
    // Whether a saved screenshot shows anything in colour: the badges and switches of a
    // page's loaded rows are the only coloured parts of the settings window.
    static bool showsColour(const std::string& name) {
        bool coloured = false;
        samplePixels(name, 2, 0, 0, [&](const guchar* p) {
            coloured = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
            return !coloured;
        });
        return coloured;
    }

    // A script of page calls for the program, in the data root.
    std::string script(const std::string& text) {
        const auto path = home / "script.txt";
        std::ofstream(path) << text;
        return path.string();
    }

    // Gives the window the keyboard (there is no window manager) and types `keys` into it.
    static int type(const std::string& window, const std::string& keys) {
        return std::system(("xdotool windowfocus --sync " + window + " key " + keys).c_str());
    }
};

// With a desktop panel that hosts indicators, on a session bus of the test's own.
class ApplicationWithPanelTest : public ApplicationOnDisplayTest {
protected:
    void SetUp() override {
        ApplicationOnDisplayTest::SetUp();
        ASSERT_FALSE(bus_.address().empty()) << "no private session bus";
        // The programs started from here on find the panel on this bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        panel_ = std::make_unique<gui::IndicatorPanel>(bus_.address());
        ASSERT_TRUE(panel_->error().empty()) << panel_->error();
    }
    void TearDown() override {
        ApplicationOnDisplayTest::TearDown();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool indicatorIs(MainProgram& program, const std::string& status) {
        return until(program, [&] { return panel_->hasItem() && panel_->itemProperty("Status") == status; });
    }

    gui::PrivateSessionBus bus_;
    std::unique_ptr<gui::IndicatorPanel> panel_;
};

TEST_F(ApplicationWithPanelTest, OnboardingThenTheIndicatorTheTrayAndTheQuitDialog) {
    {
        MainProgram first(home, runtime, {}, true);
        ASSERT_TRUE(logReaches(first, 0, "host.show module=onboarding")) << log();
        ASSERT_FALSE(newWindow(first, {}).empty());
        screenshotWhenPainted("application-onboarding");
        // Registered with the panel, but hidden while onboarding runs.
        ASSERT_TRUE(until(first, [&] { return panel_->hasItem(); }));
        EXPECT_EQ(panel_->itemProperty("Status"), "Passive");
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(), 0) << "a first run quits at once";
    }
    completeOnboarding();

    panel_->forgetItem();
    const size_t from = log().size();
    MainProgram program(home, runtime, {}, true);
    ASSERT_TRUE(indicatorIs(program, "Active")) << log().substr(from);
    // A symbolic icon by name from the bundle's folder, so the panel draws it in its own colour.
    EXPECT_EQ(panel_->itemProperty("IconName").value_or("<none>"), "tessiva-tray-active-symbolic");
    const fs::path themePath = panel_->itemProperty("IconThemePath").value_or("");
    EXPECT_TRUE(fs::exists(themePath / "tessiva-tray-active-symbolic.svg")) << themePath;
    EXPECT_EQ(themePath.parent_path().parent_path(), fs::path(TESSIVA_BUNDLE_DIR) / "share/tessiva") << themePath;

    // A second start re-opens the running one: its tray panel shows.
    MainProgram reopen(home, runtime, {}, true);
    EXPECT_EQ(reopen.wait(), 0);
    ASSERT_TRUE(logReaches(program, from, "host.show module=tray")) << log().substr(from);
    const std::string tray = newWindow(program, {});
    ASSERT_FALSE(tray.empty());
    screenshotWhenPainted("application-tray");
    // The panel shows the indicator: the tray is its pop-over, not a window of its own.
    EXPECT_NE(log().find("A panel hosts the status item", from), std::string::npos) << log().substr(from);
    EXPECT_EQ(log().find("No panel shows the status item", from), std::string::npos) << log().substr(from);

    const auto before = visibleWindows();
    ASSERT_EQ(type(tray, "ctrl+q"), 0);
    ASSERT_TRUE(logReaches(program, from, "Quit flow: asking whether to quit or keep running")) << log().substr(from);
    const std::string dialog = newWindow(program, before);
    ASSERT_FALSE(dialog.empty());
    screenshotWhenPainted("application-quit-dialog");
    // Return answers the default button: keep running in the background.
    ASSERT_EQ(type(dialog, "Return"), 0);
    ASSERT_TRUE(logReaches(program, from, "Quit flow: answered 1000")) << log().substr(from);
    EXPECT_TRUE(program.running());

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// A new user's path through the settings, each change made as the settings page makes it
// and seen where a person sees it: the indicator on the panel, the colours of the open
// settings window, the product log's level.
TEST_F(ApplicationWithPanelTest, EachSettingTakesEffectAtOnceInTheRunningProgram) {
    completeOnboarding();
    const auto calls = script(
        "call SettingsService.UpdateShowInMenuBar\n"  // off
        "pause\n"
        "call SettingsService.UpdateShowInMenuBar 0801\n"  // on
        "call InternalService.OpenSettingsWindow\n"
        "pause\n"
        "call SettingsService.UpdateTheme 0803\n"  // dark
        "pause\n"
        "call SettingsService.UpdateTheme 0802\n"  // light
        "pause\n"
        "call InternalService.OpenUserRulesWindow\n"
        "pause\n"
        "call SettingsService.UpdateDebugLogging 0801\n"
        "call SettingsService.UpdateDebugLogging\n");
    MainProgram program(home, runtime, {"--headless-script", calls}, true);
    // Each later start lets the next calls run.
    const auto next = [&] {
        MainProgram resume(home, runtime, {}, true);
        EXPECT_EQ(resume.wait(), 0);
    };
    ASSERT_TRUE(logReaches(program, 0, "Script calls paused")) << log();
    ASSERT_TRUE(indicatorIs(program, "Passive")) << "hidden at once";
    next();
    ASSERT_TRUE(indicatorIs(program, "Active")) << "shown at once";

    ASSERT_TRUE(logReaches(program, 0, "Script call InternalService.OpenSettingsWindow answered")) << log();
    ASSERT_FALSE(newWindow(program, {}).empty());
    screenshotWhenPainted("application-settings");
    ASSERT_TRUE(until(program, [&] { return lightShareAtCentre("application-settings-light") > 0.5; }));

    next();
    ASSERT_TRUE(until(program, [&] { return lightShareAtCentre("application-settings-dark") < 0.5; }))
        << "the open settings window did not turn dark";
    next();
    ASSERT_TRUE(until(program, [&] { return lightShareAtCentre("application-settings-light-again") > 0.5; }))
        << "the settings window did not turn light again";

    // Every page of the settings, opened as the internal links open them.
    std::string shown = tessiva::testing::readFile(std::string(TESSIVA_SCREENSHOT_DIR) + "/application-settings-light-again.png");
    for (const std::string page : {"filters", "userrules", "advanced", "blockers", "support", "about"}) {
        MainProgram open(home, runtime, {"bktessivainternal:open_settings?page=" + page}, true);
        EXPECT_EQ(open.wait(), 0);
        const std::string name = "application-settings-" + page;
        const std::string path = std::string(TESSIVA_SCREENSHOT_DIR) + "/" + name + ".png";
        // The blockers page asks the program for its rows after its heading shows.
        const bool rowsLoadLater = page == "blockers";
        ASSERT_TRUE(until(program, [&] {
            return screenshot(name) > 12 && tessiva::testing::readFile(path) != shown &&
                   (!rowsLoadLater || showsColour(name));
        })) << page;
        shown = tessiva::testing::readFile(path);
    }

    // The user-rules editor, opened over the settings as their button opens it.
    const auto settingsWindows = visibleWindows();
    next();
    ASSERT_TRUE(logReaches(program, 0, "Script call InternalService.OpenUserRulesWindow answered")) << log();
    ASSERT_FALSE(newWindow(program, settingsWindows).empty());
    screenshotWhenPainted("application-userrules-editor");

    const size_t beforeDebug = log().size();
    next();
    ASSERT_TRUE(logReaches(program, beforeDebug, "LogLevel changed from debug to info")) << log().substr(beforeDebug);
    const std::string debugRun = log().substr(beforeDebug);
    EXPECT_NE(debugRun.find("LogLevel changed from info to debug"), std::string::npos) << debugRun;
    EXPECT_EQ(debugRun.find("No service for keychain key"), std::string::npos) << debugRun;

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// The editor's Import as a person uses it: the button reached from the keyboard, the
// desktop's file panel, a path typed into it; the file's rules become the user's rules.
TEST_F(ApplicationWithPanelTest, TheEditorImportsAFilePickedInTheDesktopFilePanel) {
    completeOnboarding();
    const fs::path source = home / "picked" / "mine.txt";
    fs::create_directories(source.parent_path());
    std::ofstream(source) << "||panel-picked.example^\n";
    const auto calls = script("call InternalService.OpenSettingsWindow\npause\ncall InternalService.OpenUserRulesWindow\n");
    MainProgram program(home, runtime, {"--headless-script", calls}, true);
    ASSERT_TRUE(logReaches(program, 0, "Script calls paused")) << log();
    ASSERT_FALSE(newWindow(program, {}).empty());
    const auto settingsWindows = visibleWindows();
    MainProgram resume(home, runtime, {}, true);
    EXPECT_EQ(resume.wait(), 0);
    ASSERT_TRUE(logReaches(program, 0, "Script call InternalService.OpenUserRulesWindow answered")) << log();
    const std::string editor = newWindow(program, settingsWindows);
    ASSERT_FALSE(editor.empty());
    ASSERT_TRUE(logReaches(program, 0, "userrules page ready")) << log();

    // An empty list: the rule field, Add, then Import….
    const auto before = visibleWindows();
    ASSERT_EQ(type(editor, "Tab Tab Tab Return"), 0);
    const std::string panel = newWindow(program, before);
    ASSERT_FALSE(panel.empty()) << log();
    // Ctrl+L opens the panel's location field. Keys that come while the panel is still
    // setting it up go elsewhere, so the path is typed once more over what arrived.
    const std::string typePath = "xdotool windowfocus --sync " + panel + " type '" + source.string() + "'";
    ASSERT_EQ(type(panel, "ctrl+l"), 0);
    ASSERT_EQ(std::system(typePath.c_str()), 0);
    ASSERT_EQ(type(panel, "ctrl+a"), 0);
    ASSERT_EQ(std::system(typePath.c_str()), 0);
    screenshot("application-userrules-import-panel");
    ASSERT_EQ(type(panel, "Return"), 0);
    ASSERT_TRUE(logReaches(program, 0, "[FLM] saveUserRules(string) end")) << log();
    // The blockers are updated with the imported rule; the editor has long shown it then.
    const size_t imported = log().size();
    ASSERT_TRUE(logReaches(program, imported, "Safari filters update ended")) << log().substr(imported);
    screenshotWhenPainted("application-userrules-imported");
    // The import cancelled the start's update for a newer one: nothing failed.
    EXPECT_EQ(log().find("] E: "), std::string::npos) << log();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << log();
}

// Started at login (as the login helper starts it): no window at start, the indicator
// registered all the same; the user's re-open shows the window the start held back.
TEST_F(ApplicationWithPanelTest, StartedHiddenItShowsNoWindowUntilTheUserReopensIt) {
    MainProgram program(home, runtime, {"--hidden"}, true);
    // Either the start holds its window back or it shows it.
    ASSERT_TRUE(until(program, [&] {
        const std::string text = log();
        return text.find("Started hidden: onboarding shows on the next re-open") != std::string::npos ||
               text.find("host.show") != std::string::npos;
    })) << log();
    ASSERT_TRUE(until(program, [&] { return panel_->hasItem(); })) << "the indicator registers";
    // The start has passed the point where it shows its window: none is mapped.
    EXPECT_EQ(log().find("host.show"), std::string::npos) << log();
    EXPECT_TRUE(visibleWindows().empty());
    screenshot("application-started-hidden");

    MainProgram reopen(home, runtime, {}, true);
    EXPECT_EQ(reopen.wait(), 0);
    ASSERT_TRUE(logReaches(program, 0, "host.show module=onboarding")) << log();
    ASSERT_FALSE(newWindow(program, {}).empty());
    screenshotWhenPainted("application-started-hidden-reopened");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// A panel that starts after the program (a desktop still coming up at login) gets the
// indicator all the same.
TEST_F(ApplicationWithPanelTest, APanelThatComesLaterGetsTheIndicator) {
    completeOnboarding();
    panel_.reset();
    MainProgram program(home, runtime, {}, true);
    ASSERT_TRUE(logReaches(program, 0, "Start App Step 2")) << log();
    panel_ = std::make_unique<gui::IndicatorPanel>(bus_.address());
    ASSERT_TRUE(panel_->error().empty()) << panel_->error();
    ASSERT_TRUE(indicatorIs(program, "Active")) << log();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// A first run the user ends by closing onboarding leaves no program behind.
TEST_F(ApplicationOnDisplayTest, ClosingOnboardingOnTheFirstRunEndsTheProgram) {
    MainProgram program(home, runtime, {}, true);
    ASSERT_TRUE(logReaches(program, 0, "host.show module=onboarding")) << log();
    const std::string onboarding = newWindow(program, {});
    ASSERT_FALSE(onboarding.empty());
    screenshotWhenPainted("application-onboarding-before-close");
    ASSERT_EQ(type(onboarding, "ctrl+w"), 0);
    EXPECT_EQ(program.wait(), 0) << log();
    EXPECT_NE(log().find("The last window closed while onboarding runs: the application quits"), std::string::npos)
        << log();
}

// A bundle whose page is missing cannot show that window on any start: the program stops
// at once and says which file, instead of offering a restart that fails the same way.
TEST_F(ApplicationOnDisplayTest, AMissingEntryPageStopsTheProgramNamingTheFile) {
    const mainprogram::BundleCopy copy("bundle-missing-page",
                                       [](const fs::path& file) { return file.filename() == "onboarding.html"; });
    const fs::path& bundle = copy.path();
    ASSERT_FALSE(fs::exists(bundle / "share/tessiva/WebUI/onboarding.html"));

    MainProgram program(home, runtime, {}, true, bundle);
    EXPECT_EQ(program.wait(), 1) << log();
    EXPECT_NE(log().find("missing WebUI/onboarding.html"), std::string::npos) << log();
    EXPECT_EQ(log().find("host.show"), std::string::npos) << "no window, no alert: " << log();
}

// A desktop without a panel that hosts indicators: with no session bus at all, or with
// one that has no status-notifier watcher.
class ApplicationWithoutPanelTest : public ApplicationOnDisplayTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ApplicationOnDisplayTest::SetUp();
        if (GetParam()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void TearDown() override {
        ApplicationOnDisplayTest::TearDown();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    gui::PrivateSessionBus bus_;
};

// Nobody could see or click the indicator: a re-open shows the tray as a titled window in
// the middle of the screen, and no stray icon window appears; a re-open while a window of
// the program is open brings that window forward.
TEST_P(ApplicationWithoutPanelTest, AReOpenShowsTheTrayAsAWindowAndNoStrayIcon) {
    completeOnboarding();
    MainProgram program(home, runtime, {}, true);
    ASSERT_TRUE(logReaches(program, 0, "Start App Step 2")) << log();
    {
        MainProgram reopen(home, runtime, {}, true);
        EXPECT_EQ(reopen.wait(), 0);
    }
    ASSERT_TRUE(logReaches(program, 0, "No panel shows the status item: the tray opens as a window")) << log();
    ASSERT_TRUE(logReaches(program, 0, "host.show module=tray")) << log();
    const std::string tray = newWindow(program, {});
    ASSERT_FALSE(tray.empty());
    screenshotWhenPainted(GetParam() ? "application-tray-without-panel" : "application-tray-without-bus");
    // The only window on the screen: the tray, whole, centred, with its title.
    EXPECT_EQ(visibleWindows(), std::set<std::string>{tray});
    const tessiva::testing::WindowGeometry g = tessiva::testing::windowGeometry(tray);
    int screenWidth = 0, screenHeight = 0;
    ASSERT_EQ(std::sscanf(tessiva::testing::commandOutputLine("xdotool getdisplaygeometry").c_str(), "%d %d", &screenWidth, &screenHeight), 2);
    EXPECT_EQ(g.width, 360);
    EXPECT_EQ(g.height, 582);
    EXPECT_NEAR(g.x, (screenWidth - 360) / 2, 1);
    EXPECT_NEAR(g.y, (screenHeight - 582) / 2, 1);
    EXPECT_EQ(tessiva::testing::commandOutputLine("xdotool getwindowname " + tray), "Tessiva");

    // Settings open and another window in front: a re-open gives the keyboard back to the program.
    {
        MainProgram open(home, runtime, {"bktessivainternal:open_settings?page=filters"}, true);
        EXPECT_EQ(open.wait(), 0);
    }
    const std::string settings = newWindow(program, {tray});
    ASSERT_FALSE(settings.empty());
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "another application");
    gtk_widget_show(other);
    std::string otherId;
    until(program, [&] {
        const auto ids = tessiva::testing::visibleWindows("--name '^another application$'");
        otherId = ids.empty() ? std::string() : ids.front();
        return !otherId.empty();
    });
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + otherId).c_str()), 0);
    {
        MainProgram reopen(home, runtime, {}, true);
        EXPECT_EQ(reopen.wait(), 0);
    }
    // (The test's own window matches the program's class name too.)
    EXPECT_TRUE(until(program, [&] {
        const std::string focus = tessiva::testing::commandOutputLine("xdotool getwindowfocus");
        return focus != otherId && visibleWindows().count(focus) == 1;
    })) << "no window of the program came forward";
    screenshot("application-reopen-over-another-window");
    gtk_widget_destroy(other);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ApplicationWithoutPanelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SessionBusWithoutWatcher" : "NoSessionBus"; });

}  // namespace
}  // namespace tessiva::app
