/*
 * Runs real hosts with real WebKit views on a display and checks what pages can and cannot do.
 * Each test writes fixture pages into a temporary web UI folder, seals it with a key of its own,
 * makes one host and shows or loads it. The pages report through the side channel log, and the
 * tests drive the GTK main loop until an expected line or state appears, so the order is write,
 * seal, make, show. Fakes record opened links and reported failures. The last test checks path
 * resolution alone and needs no display.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app/webui/host/gtk/GtkAppAlertPresenter.h"
#include "app/webui/host/gtk/GtkHostFactory.h"
#include "app/webui/host/gtk/WebUISchemeHandler.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "app/webui/host/gtk/tests/WebKitTestDisplay.h"
#include "platform/gtk/tests/PressEvents.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ManualClock.h"
#include "shared/files/PrivateFiles.h"
#include "shared/windows/UIUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::webui {
namespace {

// Blocks in the main loop between checks, so `done` must depend on something an event brings
// about. There is no timeout: a condition that never comes true hangs the test instead of failing
// it.
void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// The temporary stream closes at the end of the statement, so the text is on disk when the next
// line runs. An existing file is replaced.
void writeFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// A failed ASSERT leaves only this helper; the calling test is marked as failed but carries on.
void screenshot(GtkWindow* window, const std::string& name) {
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(window, TESSIVA_SCREENSHOT_DIR, name));
}

// The whole screen: a dialog or window that slipped through would show here.
void screenshotScreen(const std::string& name) {
    ASSERT_TRUE(tessiva::testing::saveScreenScreenshot(TESSIVA_SCREENSHOT_DIR, name));
}

using testing::RecordingOpener;

// Answers with dark at once, within the call. The round-trip test expects the page to print this
// value as 1 and the service to be called exactly once.
class FakeTheme final : public ui::ThemeService {
public:
    void getEffectiveTheme(const ui::EmptyValue&, ReplyCallback<ui::EffectiveThemeValue> reply) override {
        ++calls;
        ui::EffectiveThemeValue value;
        value.set_value(ui::EffectiveTheme_dark);
        reply(value);
    }
    int calls = 0;
};

// Notes failures as short strings such as "load settings", "js <message>" or "integrity", which
// the tests compare. The callbacks with empty bodies leave no trace in `calls`.
struct RecordingPresenter final : WKWebViewFailurePresenting {
    void handleLoadFailure(const std::string& module, const WebViewError&) override { calls.push_back("load " + module); }
    void handleJSRuntimeError(const std::string& message, const std::optional<std::string>&) override {
        calls.push_back("js " + message);
        // Only script errors are passed on, and only if a test sets `inner`; the second argument
        // is dropped. The call is recorded first, because the inner presenter may block in a modal
        // alert.
        if (inner) inner->handleJSRuntimeError(message, std::nullopt);
    }
    void handleCSPViolation(const std::string&, const std::optional<std::string>&) override {}
    void handleRPCError(const std::string&, const std::optional<std::string>&) override {}
    void handleRecurringRpcTimeout() override {}
    void handleBundleIntegrityFailure() override { calls.push_back("integrity"); }
    std::vector<std::string> calls;
    std::shared_ptr<WKWebViewFailurePresenting> inner;
};

// The shared start of the fixture pages. It stops after the head, so each test adds its own body
// and closes the document.
constexpr const char* kHead = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="sidechannels.js"></script><script src="protobuf.min.js"></script><script src="ui_rpc.js"></script>
<script src="rpc.js"></script>
<link rel="stylesheet" href="app.css"></head>)";

// What a page passes to say() appears in the captured log as "[JS:<module>] INFO: <text>", the
// form the tests wait for.
constexpr const char* kLogHelper = R"(<script>
const say = (text) => TessivaSideChannels.page.info(text);
</script>)";

// A sealed copy of the build's web UI with fixture pages in place of some entry pages.
class WebViewHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = testing::WebKitTestDisplay::shared();
        ASSERT_TRUE(display_) << "no display";
    }

    // Gives each test a fresh folder with the built scripts and the real tray.html. The other
    // entry pages are absent until a test writes them.
    void SetUp() override {
        folder_ = dir_.path() / "WebUI";
        std::filesystem::create_directories(folder_);
        for (const char* name : {"protobuf.min.js", "ui_rpc.js", "rpc.js", "sidechannels.js", "app.css", "tray.html"})
            std::filesystem::copy_file(std::filesystem::path(TESSIVA_WEBUI_DIR) / name, folder_ / name);
        // Lies next to the web UI folder, exactly where a request for "../outside.txt" would lead.
        writeFile(dir_.path() / "outside.txt", "secret");
        // A loopback server that must see no request.
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address is zeroed, so the port is 0 and the system picks a free one; getsockname()
        // then tells which, for use in the page's frame URL.
        ASSERT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Once listening, the system completes connections by itself, so a visit stays queued
        // until the test calls accept().
        ASSERT_EQ(::listen(server_, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        // The hosts go first, while the members their callbacks use still exist: visibility_ is
        // declared after hosts_ and would otherwise be destroyed before them.
        hosts_.clear();
        ::close(server_);
    }

    // Signs the folder as it is now. Fixture pages therefore have to be written before this call,
    // and a page changed later needs a new seal, unless the mismatch is what the test is about.
    void seal() {
        auto outcome = sealFolder(folder_, "TEAM1", key_.get());
        ASSERT_TRUE(outcome.manifest) << outcome.error;
        // The write returns a true value on failure, hence the negated assertion.
        ASSERT_FALSE(files::writeFileAtomically(WebUIIntegrityVerifier::sealPathFor(folder_),
                                                outcome.manifest->serialize(), 0644));
    }

    // The verifier expects the same team name and key that seal() signs with. The returned
    // reference points into hosts_, so a second call in one test could invalidate the first; the
    // tests here make one host each.
    GtkHost& makeHost(ModuleId module, std::shared_ptr<runtime::Clock> clock = runtime::Clock::system()) {
        GtkHostEnvironment env;
        env.context = display_->context;
        env.webUIFolder = folder_;
        env.verifier = std::make_shared<WebUIIntegrityVerifier>(folder_, TeamRequirement{"TEAM1", key_});
        env.presenter = presenter_;
        env.linkOpener = opener_;
        env.application = std::make_shared<GtkHostApplication>(display_->shell);
        env.clock = std::move(clock);
        // Captures the fixture itself, which therefore has to outlive the hosts.
        env.onVisibilityChange = [this](bool visible) { visibility_.push_back(visible); };
        hosts_.push_back(makeGtkHost(module, env));
        return hosts_.back();
    }

    static void waitForLine(tessiva::testing::ScopedLogCapture& log, const std::string& line) {
        runUntil([&] { return log.contains(line); });
    }

    static inline testing::WebKitTestDisplay* display_ = nullptr;
    tessiva::testing::TempDir dir_;
    std::filesystem::path folder_;
    // A new Ed25519 key for each test object, shared by sealing and verifying.
    std::shared_ptr<EVP_PKEY> key_{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::vector<GtkHost> hosts_;
    std::vector<bool> visibility_;
    int server_ = -1;
    int port_ = 0;
};

// The page tries one way out after another: a popup, dialogs, a forged log line, a frame on the
// loopback server, files outside the folder and a plain link. Only openLink() and the clicked link
// may reach the opener, and the clipboard has to work in both directions.
TEST_F(WebViewHostTest, ThePagesRefuseEverythingOutsideTheirPage) {
    writeFile(folder_ / "settings.html", std::string(kHead) + kLogHelper + R"(<body><main><h1>Settings</h1><p>A fixture page of the settings window.</p></main>
<a id="out" href="https://example.org/nav">out</a>
<script>
window.addEventListener("load", async () => {
  say("open=" + window.open("https://example.org/popup"));
  alert("a"); say("confirm=" + confirm("c")); say("prompt=" + prompt("p"));
  TessivaSideChannels.page.warn("one\nERROR forged");
  TessivaSideChannels.page.openLink("https://example.org/link");
  const frame = document.createElement("iframe");
  frame.src = "http://127.0.0.1:)" + std::to_string(port_) + R"(/frame";
  document.body.appendChild(frame);
  for (const url of ["tessiva-webui://app/../outside.txt", "tessiva-webui://app/%2e%2e/outside.txt",
                     "file:///etc/hostname", "tessiva-webui://app/rpc.js"]) {
    try { const r = await fetch(url); say("fetch " + url + " " + (r.ok ? "ok" : "fail")); }
    catch (e) { say("fetch " + url + " fail"); }
  }
  TessivaSideChannels.page.copyText("copied text");
  say("clip " + await TessivaSideChannels.page.readText());
  document.getElementById("out").click();
  setTimeout(() => say("done"), 50);
});
</script></body></html>)");
    seal();
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::settings);
    h.host->show();
    waitForLine(log, "[JS:settings] INFO: done");
    // The page's "done" covers only its own script. Opened links and the cancelled frame load are
    // handled on the host's side, so they are waited for separately.
    runUntil([&] { return opener_->opened.size() >= 2 && log.contains("clip copied text") &&
                          log.contains("Navigation cancelled: web destination not opened by the user"); });
    // The warning's line break must show up escaped, so that page text cannot start a log line of
    // its own. The successful fetch of rpc.js is the control: it shows that the other fetches fail
    // because of their URLs and not because fetch() does not work at all.
    for (const char* line : {"[JS:settings] INFO: open=null", "Refused alert", "Refused confirm", "Refused prompt",
                             "[JS:settings] INFO: confirm=false", "[JS:settings] WARN: one\\nERROR forged",
                             "fetch tessiva-webui://app/../outside.txt fail",
                             "fetch tessiva-webui://app/%2e%2e/outside.txt fail", "fetch file:///etc/hostname fail",
                             "fetch tessiva-webui://app/rpc.js ok", "[JS:settings] INFO: clip copied text"})
        EXPECT_TRUE(log.contains(line)) << line;
    // The order follows the script: openLink() runs before the click. The popup's address must not
    // be in the list.
    EXPECT_EQ(opener_->opened,
              (std::vector<std::string>{"https://example.org/link", "https://example.org/nav"}));
    // The socket does not block, so accept() returns -1 at once when no connection is queued.
    EXPECT_EQ(::accept(server_, nullptr, nullptr), -1) << "the frame's server saw a connection";
    EXPECT_EQ(h.host->state(), HostState::shown);
    // A single entry shows that the window became visible once and was not hidden in between.
    EXPECT_EQ(visibility_, (std::vector<bool>{true}));
    bool painted = false;
    // Drawing happens in the web process and gives no signal here, so the picture is taken after
    // half a second. `painted` may live on the stack because the loop below does not return before
    // the timer has fired.
    g_timeout_add(500, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &painted);
    runUntil([&] { return painted; });
    screenshot(h.window->window(), "webui-settings-window");
}

// A click of the user's (press and release) at (x, y) of the page.
void clickPage(GtkHost& h, double x, double y, guint32 time) {
    // The page sees a click only after both press and release. The same coordinates serve as
    // widget and screen position, since only the position in the view matters to these tests.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
        gtk::testing::pressOn(h.view->widget(), x, y, x, y, time, type);
}

// Complements the test above, where window.open() runs without a user action: a real click gets
// past that first barrier, so here the refusal has to come from the view's own handlers.
TEST_F(WebViewHostTest, AUsersClickOpensNoFileChooserNoWindowAndNoCamera) {
    writeFile(folder_ / "settings.html", std::string(kHead) + kLogHelper + R"(<body style="margin:0">
<input id="file" type="file" style="position:fixed; left:0; top:0; width:100%; height:50%">
<button id="popup" style="position:fixed; left:0; top:50%; width:100%; height:50%">open a window</button>
<script>
document.getElementById("file").addEventListener("click", () => say("file input clicked"));
document.getElementById("popup").addEventListener("click", () => say("open=" + window.open("https://example.org/popup")));
window.addEventListener("load", () => {
  navigator.mediaDevices.getUserMedia({video: true}).then(() => say("camera granted"), (e) => say("camera " + e.name));
});
</script></body></html>)");
    seal();
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::settings);
    // The host's view has no capture devices; fake ones make the page able to ask.
    WebKitSettings* settings = webkit_web_view_get_settings(h.view->view());
    // Set before show(), so the page already finds the devices when its load handler asks for the
    // camera.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    h.host->show();
    // The denied permission reaches the page as NotAllowedError, the rejection of its
    // getUserMedia() promise.
    waitForLine(log, "[JS:settings] INFO: camera NotAllowedError");
    EXPECT_TRUE(log.contains("Refused media capture request"));

    // The file input fills the upper half of the view and the button the lower one. With y at 100
    // and 500, the view must be between 500 and 1000 pixels high for each click to hit its target.
    clickPage(h, 400, 100, 1000);
    waitForLine(log, "Refused file picker (open panel)");
    EXPECT_TRUE(log.contains("[JS:settings] INFO: file input clicked"));
    clickPage(h, 400, 500, 1010);
    waitForLine(log, "[JS:settings] INFO: open=null");
    EXPECT_TRUE(log.contains("Refused window.create"));
    EXPECT_TRUE(opener_->opened.empty()) << "a window the page opens is no link the user followed";
    EXPECT_EQ(h.host->state(), HostState::shown);
    screenshotScreen("webui-refusals-screen");
}

// Presses the same spot in another window twice, before and after the grace period, with a press
// inside the panel in between. Only the last one may hide the tray.
TEST_F(WebViewHostTest, TheTrayHidesOnAClickInAnotherWindowOfTheApplicationOnly) {
    seal();
    // Time stands still until the test advances it, so a slow machine cannot run out of the grace
    // period by accident.
    auto clock = std::make_shared<runtime::ManualClock>();
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(other), 1000, 500);
    gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
    gtk_widget_show_all(other);
    runUntil([&] { return gtk_widget_get_mapped(other); });
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::tray, clock);
    h.host->show();
    runUntil([&] { return h.host->state() == HostState::shown; });
    // The panel's position on the screen is needed to give the press inside it matching screen
    // coordinates.
    const Rect panel = h.window->frame();

    // The window was asked to stand at (1000, 500), so the point (10, 10) in it is (1010, 510) on
    // the screen.
    gtk::testing::pressOn(other, 10, 10, 1010, 510, 100);
    EXPECT_EQ(h.host->state(), HostState::shown) << "within the grace period after showing";
    // One second is enough to end the grace period, so what follows depends on the position of the
    // press alone.
    clock->advance(std::chrono::seconds(1));
    gtk::testing::pressOn(h.view->widget(), 20, 20, panel.x + 20, panel.y + 20, 110);
    EXPECT_EQ(h.host->state(), HostState::shown) << "a click inside the panel";
    gtk::testing::pressOn(other, 10, 10, 1010, 510, 120);
    EXPECT_EQ(h.host->state(), HostState::hidden);
    EXPECT_TRUE(log.contains("host.outsideClick local — hiding tray"));
    gtk_widget_destroy(other);
}

// The push is made before any page is loaded, so it has to be kept until the page has subscribed.
// The call goes the full way from the page to the registered service and back.
TEST_F(WebViewHostTest, RpcRoundTripAndAPushMadeBeforeTheLoad) {
    writeFile(folder_ / "onboarding.html", std::string(kHead) + kLogHelper + R"(<body><script>
const ui = protobuf.roots["default"].tessiva.ui;
const client = TessivaRpc.createClient({window, codec: ui});
client.subscribe("Test.Pushed", ui.EffectiveThemeValue, (m) => say("pushed " + m.value));
window.addEventListener("load", async () => {
  const reply = await client.call("ThemeService.GetEffectiveTheme", ui.EmptyValue, ui.EffectiveThemeValue, {});
  say("theme " + reply.value);
});
</script></body></html>)");
    seal();
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::onboarding);
    auto theme = std::make_shared<FakeTheme>();
    h.bridge->registerService(theme, "ThemeService");
    // An encoded EffectiveThemeValue, which the page decodes and reports as "pushed 1".
    h.bridge->push(std::string("\x08\x01", 2), "Test.Pushed");
    // Loads the page without showing the window; messages in both directions work all the same.
    h.host->loadEntryIfNeeded();
    waitForLine(log, "[JS:onboarding] INFO: theme 1");
    waitForLine(log, "[JS:onboarding] INFO: pushed 1");
    EXPECT_EQ(theme->calls, 1);
}

TEST_F(WebViewHostTest, ClosingTheUserRulesWindowAsksThePage) {
    // The page only reports the request and does not close anything, which is why the window must
    // still be shown at the end.
    writeFile(folder_ / "userrules.html", std::string(kHead) + kLogHelper + R"(<body><script>
window.__closeRequested = () => say("close requested");
</script></body></html>)");
    seal();
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::userrules);
    h.host->show();
    runUntil([&] { return h.host->state() == HostState::shown; });
    // The event GTK receives when the user presses the close button. It needs the window's
    // GdkWindow, so the test first waits until the host is shown.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free() drops a reference to the window, so the event is given one of its own.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(h.window->window()))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    waitForLine(log, "[JS:userrules] INFO: close requested");
    EXPECT_EQ(h.host->state(), HostState::shown);
}

TEST_F(WebViewHostTest, AFatalPageErrorShowsTheAlert) {
    // Uncaught, so the page module's error hook reports it.
    writeFile(folder_ / "settings.html", std::string(kHead) + R"(<body><script>
setTimeout(() => { throw new TypeError("x is undefined"); }, 0);
</script></body></html>)");
    seal();
    bool shown = false;
    // Puts the real presenter behind the recording one, so that an actual GTK alert is built for
    // the error. The other three actions do nothing.
    presenter_->inner = std::make_shared<WKWebViewFailurePresenter>(WKWebViewFailurePresenter::Actions{
        [&](const app::AppAlertSpec& spec) {
            // runModal() does not return until the dialog is answered, so the answer has to come
            // from a timer that runs in the dialog's own loop.
            return GtkAppAlertPresenter([&](GtkDialog* dialog) {
                       // Let it draw, then look at it and answer with the default button.
                       g_timeout_add(300, [](gpointer d) -> gboolean {
                           // The timer callback is a plain function pointer and cannot capture, so
                           // the dialog travels as its data.
                           auto* dialog = GTK_DIALOG(d);
                           screenshot(GTK_WINDOW(dialog), "webui-load-failure-alert");
                           gtk_dialog_response(dialog, 1000);
                           return G_SOURCE_REMOVE;
                       }, dialog);
                       shown = true;
                   })
                .runModal(spec);
        },
        [] {}, [] {}, [] {}});
    auto& h = makeHost(ModuleId::settings);
    h.host->show();
    // Both are needed: the recorded call shows that the error arrived, `shown` that the alert was
    // really put up.
    runUntil([&] { return presenter_->calls.size() == 1 && shown; });
    EXPECT_EQ(presenter_->calls[0], "js TypeError: x is undefined");
}

TEST_F(WebViewHostTest, AChangedBundleLoadsNothing) {
    seal();
    // Written after sealing, so the content no longer matches the manifest.
    writeFile(folder_ / "tray.html", "<html>changed</html>");
    tessiva::testing::ScopedLogCapture log;
    auto& h = makeHost(ModuleId::tray);
    h.host->show();
    runUntil([&] { return !presenter_->calls.empty(); });
    EXPECT_EQ(presenter_->calls, (std::vector<std::string>{"integrity"}));
    EXPECT_TRUE(log.contains("WebUI integrity check failed: status=9"));
    // The failure is reported before anything is shown, so the user never sees a window with
    // changed content.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.window->window())));
}

// A failed load must not count as loaded. The first show fails because the page is missing; after
// hiding, the page returns, and reaching the shown state proves that the second show loaded it
// again.
TEST_F(WebViewHostTest, AFailedLoadIsReloadedByTheNextShow) {
    seal();  // sealed without settings.html
    // The page is there when the host is made, and gone by the first load: it fails.
    writeFile(folder_ / "settings.html", std::string(kHead) + "<body>soon gone</body></html>");
    auto& h = makeHost(ModuleId::settings);
    std::filesystem::remove(folder_ / "settings.html");
    h.host->show();
    runUntil([&] { return !presenter_->calls.empty(); });
    EXPECT_EQ(presenter_->calls[0], "load settings");
    h.host->hide();
    writeFile(folder_ / "settings.html", std::string(kHead) + "<body>now here</body></html>");
    // The first seal was made without this page, so the folder is sealed anew before it is loaded.
    seal();
    h.host->show();
    runUntil([&] { return h.host->state() == HostState::shown; });
}

// Checks only that the real tray page reaches the shown state and that a picture can be saved; the
// look itself is for a person to judge.
TEST_F(WebViewHostTest, TheTrayPanel) {
    seal();
    auto& h = makeHost(ModuleId::tray);
    h.host->show();
    runUntil([&] { return h.host->state() == HostState::shown; });
    // Give the web process a moment to paint before looking.
    bool painted = false;
    g_timeout_add(500, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &painted);
    runUntil([&] { return painted; });
    screenshot(h.window->window(), "webui-tray-panel");
}

TEST(WebUISchemeHandlerTest, PathsStayInsideTheFolder) {
    tessiva::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "WebUI" / "js");
    writeFile(dir.path() / "WebUI" / "js" / "a.js", "1");
    writeFile(dir.path() / "secret.txt", "s");
    // Two links that lead out: one directly to the file, the other to the parent folder, through
    // which "/up/secret.txt" would reach it.
    std::filesystem::create_symlink(dir.path() / "secret.txt", dir.path() / "WebUI" / "escape.txt");
    std::filesystem::create_symlink(dir.path(), dir.path() / "WebUI" / "up");
    const auto folder = dir.path() / "WebUI";
    EXPECT_TRUE(WebUISchemeHandler::resolve(folder, "/js/a.js"));
    // Besides the ways out, this covers a folder instead of a file, an empty path, a path without
    // its leading slash and a file that does not exist.
    for (const char* path : {"/../secret.txt", "/js/../../secret.txt", "/escape.txt", "/up/secret.txt", "/js", "",
                             "js/a.js", "/missing.html"})
        EXPECT_FALSE(WebUISchemeHandler::resolve(folder, path)) << path;
}

}  // namespace
}  // namespace tessiva::webui
