// The product's pages in real WebKitGTK views, wired by the application's host factory,
// answered by the real services over the real filters pipeline (filter-list manager
// library, converter, WebKit-compiled blockers) in a temporary data root.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/main/PipelineStartup.h"
#include "app/services/registry/SettingsExchangeImportExport.h"
#include "app/services/registry/WebUIServices.h"
#include "app/services/settings/PlatformFilePanelPresenter.h"
#include "app/services/testing/RecordingWindows.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "app/webui/factory/gtk/GtkControlledHost.h"
#include "app/webui/factory/gtk/WebAppHostFactory.h"
#include "app/webui/factory/gtk/tests/PageDriving.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "app/webui/host/gtk/tests/WebKitTestDisplay.h"
#include "flm/library/tests/LoopbackServer.h"
#include "platform/filepanel/FilePanel.h"
#include "platform/runtime/ManualClock.h"
#include "shared/files/PrivateFiles.h"
#include "shared/windows/UIUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

// From gdk/gdkx.h, whose X11 headers define macros (Status, …) that break protobuf's.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace tessiva::app::services {
namespace {

using webui::ModuleId;

using webui::testing::evaluate;
using webui::testing::runUntil;
using webui::testing::waitInPage;

// Runs a blocking wait off the main thread while the main loop keeps serving the pages.
void waitOffMain(const std::function<void()>& wait) {
    // The flag is set before the wakeup. In the other order the main loop could wake, still see
    // false and go back to sleep with nothing left to wake it.
    std::atomic<bool> done = false;
    std::thread waiter([&] {
        wait();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    runUntil([&] { return done.load(); });
    waiter.join();
}

// The selector is pasted into a single-quoted script string, so it must not contain a single
// quote; attribute values are written in double quotes instead. The element has to exist already,
// since querySelector gives null otherwise.
void click(WebKitWebView* view, const std::string& selector) {
    evaluate(view, "document.querySelector('" + selector + "').click(); 'ok'");
}

void screenshot(GtkWindow* window, const std::string& name) {
    webui::testing::screenshot(window, TESSIVA_SCREENSHOT_DIR, name);
}

// The editor's adds held at the service's door until the test answers them, so that
// keys can be typed while an add is on its way, as on a busy machine. Released adds go
// to the real service; a rule in `failing` is answered with the service's failure.
class HeldAdds final : public webui::WKWebViewServiceHandler {
public:
    explicit HeldAdds(std::shared_ptr<webui::WKWebViewServiceHandler> service) : service_(std::move(service)) {}

    // Called on the main loop, as the page's messages arrive.
    void handleRequest(std::string_view method, std::string_view bytes, webui::ReplyBytes reply) override {
        // Everything except AddUserRule goes straight to the real service, so the page can load
        // and list its rules while adds are held.
        if (method != "AddUserRule") return service_->handleRequest(method, bytes, std::move(reply));
        // The view belongs to the caller and may be gone when the test answers, so the bytes are
        // copied. Until then the page has an add without an answer.
        held_.push_back({std::string(bytes), std::move(reply)});
    }

    // Answers every add that has arrived, in order, and those the page sends once the
    // earlier ones are answered; returns when the page has taken every answer.
    void answerAll(WebKitWebView* page) {
        // The inner loop answers what has arrived; the script run then gives the page time to take
        // the answers and send more, and the outer loop looks again. With two rules sent one after
        // the other, the list grows from one to two during the script run, the second is answered,
        // and the loop ends when both counts are 2.
        while (answered_ < held_.size()) {
            while (answered_ < held_.size()) answer(held_[answered_++]);
            // The page handles an answer as it arrives; this script runs after that.
            evaluate(page, "'answered'");
        }
    }

    // Compared with the whole text of the rule, so an entry must match it exactly. The set is read
    // when an add is answered, not when it arrives.
    std::set<std::string> failing;

private:
    struct Held {
        std::string bytes;
        webui::ReplyBytes reply;
    };

    void answer(Held& add) {
        ui::StringValue rule;
        rule.ParseFromString(add.bytes);
        std::string bytes;
        // The real service is not called for these, so a refused rule is never stored and the page
        // sees nothing but the error.
        if (failing.contains(rule.value())) {
            ui::OptionalError failure;
            failure.set_haserror(true);
            failure.set_message("Failed to write user rules");
            bytes = failure.SerializeAsString();
        } else {
            // The reply may come on another thread. The text is written before the flag is set, so
            // the main thread finds it whole once it sees true, and the wakeup ends the main
            // loop's sleep.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            auto answer = std::make_shared<std::string>();
            service_->handleRequest("AddUserRule", add.bytes, [answered, answer](std::string reply) {
                *answer = std::move(reply);
                answered->store(true);
                g_main_context_wakeup(nullptr);
            });
            // Waiting inside the main loop keeps the page running while the real service works.
            runUntil([&] { return answered->load(); });
            bytes = *answer;
        }
        // On the main loop the bridge sends it to the page at once.
        add.reply(std::move(bytes));
    }

    std::shared_ptr<webui::WKWebViewServiceHandler> service_;
    std::vector<Held> held_;
    // Index of the first add without an answer. Answered entries stay in the list, so this number
    // and the list's size only grow.
    size_t answered_ = 0;
};

// Types into a page's focused field through the X server, as a keyboard does, and waits
// until the page has seen every key.
class Keyboard {
public:
    // The window has to be realized before this runs, because its X id is taken from the GDK
    // window. The id is kept as decimal text, the form in which it is passed to xdotool.
    Keyboard(WebKitWebView* view, GtkWindow* window)
        : view_(view), window_(std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))))) {
        // Listens in the capture phase, so a handler further down cannot hide a key by stopping
        // the event. Modifier keys have names longer than one letter, such as Shift, and are not
        // counted; the count therefore equals the characters typed plus the Returns.
        evaluate(view_, "window.__keyups = 0; document.addEventListener('keyup', function (e) {"
                        "  if (e.key.length === 1 || e.key === 'Enter') window.__keyups++; }, true); 'ok'");
    }

    // ASCII only; "\n" is the Return key.
    void type(const std::string& keys) {
        // The field is focused again for every call, since a click on a button may have moved the
        // focus since the last one.
        evaluate(view_, "document.getElementById('new-rule').focus(); 'ok'");
        // xdotool waits for the window to get the focus, and the window needs the main loop for
        // that, so the commands run on another thread.
        waitOffMain([&] {
            size_t start = 0;
            while (start < keys.size()) {
                // Cuts the text at line ends. For "ab\ncd" the first pass types ab and presses
                // Return, the second starts at 3, finds no further line end, types cd and presses
                // nothing. An empty piece is not typed, so "\n" alone is just a Return.
                const size_t end = std::min(keys.find('\n', start), keys.size());
                if (end > start) xdotool({"type", "--delay", "0", "--", keys.substr(start, end - start)});
                if (end < keys.size()) xdotool({"key", "Return"});
                start = end + 1;
            }
        });
        // Counts over all calls, as the page's counter does; both start at zero in the
        // constructor. Every ASCII character and every line end is one key, so the byte count
        // fits.
        typed_ += keys.size();
        waitInPage(view_, "window.__keyups === " + std::to_string(typed_));
    }

private:
    void xdotool(std::vector<std::string> command) const {
        // One xdotool process first focuses the window and then runs the command, so the keys go
        // to the window that has just been focused.
        std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", window_};
        argv.insert(argv.end(), command.begin(), command.end());
        std::vector<char*> args;
        // These pointers lead into the strings of argv, which must not change until the process
        // has been spawned. The null pointer ends the list.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawnp(&pid, "xdotool", nullptr, nullptr, args.data(), environ), 0);
        int status = 0;
        // Waiting for the process to end keeps the pieces in order: the next command starts after
        // this one has sent its keys.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
    }

    WebKitWebView* view_;
    std::string window_;
    size_t typed_ = 0;
};

struct NoLinks final : webui::LinkOpening {
    void open(const std::string&) override {}
};

// Keeps nothing, in spite of its name: save reports success and load still finds no frame, so a
// window's place cannot pass from one test to another.
class MemoryFrames final : public webui::FrameStore {
public:
    std::optional<webui::Rect> load(const std::string&) override { return std::nullopt; }
    bool save(const std::string&, const webui::Rect&) override { return true; }
};

class NoUpdates final : public AppUpdater {
public:
    std::string availableVersion() const override { return {}; }
    std::shared_ptr<UpdaterController> updaterController() const override { return nullptr; }
};

// Telemetry and experiments belong to later parts; these keep the pages' events local.
class NoTelemetry final : public TelemetrySender {
public:
    runtime::Task<void> sendEvent(telemetry::Event) override { co_return; }
};

class NoABTests final : public ABTestsStorage {
public:
    runtime::Task<ABTestAssignments> allTests() override { co_return ABTestAssignments{}; }
    runtime::Task<ABTestAssignments> loadDevConfigOverrides() override { co_return ABTestAssignments{}; }
};

// The services' window requests carried out by the application's window controller, on
// the main thread, as the application does.
class ControllerWindows final : public AppWindows {
public:
    // Holds a reference to the fixture's pointer, not a copy, because this object is made in
    // ports() before startHosts() has created the controller. The pointer is followed only when a
    // queued request runs.
    ControllerWindows(std::shared_ptr<webui::WebViewAppsControllerImpl>& apps, std::shared_ptr<webui::GLibMainQueue> queue)
        : apps_(apps), queue_(std::move(queue)) {}
    // The request is put on the main queue because a service may call from another thread, while
    // windows belong to the main one.
    void show(ModuleId module) override {
        queue_->async([this, module] { apps_->show(module); });
    }
    void hide(ModuleId module) override {
        queue_->async([this, module] { apps_->hide(module); });
    }
    void destroy(ModuleId) override {}
    void openChildWindow(ModuleId parent, const std::string& childId, int width, int height,
                         const std::string& title) override {
        // The lambda copies the strings behind the reference parameters, since the caller's own
        // may be gone when the queue gets to it.
        queue_->async([=, this] { apps_->openChildWindow(parent, {childId, width, height, title}); });
    }
    void closeChildWindow(const std::string& childId) override {
        queue_->async([=, this] { apps_->closeChildWindow(childId); });
    }
    runtime::Task<void> showTrayWindow() override { co_return; }

private:
    std::shared_ptr<webui::WebViewAppsControllerImpl>& apps_;
    std::shared_ptr<webui::GLibMainQueue> queue_;
};

// Runs a page against the whole chain: a click goes through the host to the service named by the
// page, from there into the filters pipeline, and shows up in a blocker's rule file or in the
// stored settings. SetUp builds this from the far end: catalogue, pipeline, services, and the
// hosts last.
class PagesOverServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = webui::testing::WebKitTestDisplay::shared();
        ASSERT_TRUE(display_) << "no display";
    }

    void SetUp() override {
        serveCatalogue();
        PipelineStartup::Options options;
        options.groupFolder = dir_ / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.metadataUrl = server_.url("/filters.json");
        options.standardDefaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir_ / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir_ / "groupDefaults");
        options.keychain = std::make_shared<test_support::MemoryItemStore>();
        pipeline_ = std::make_unique<PipelineStartup>(std::move(options));

        // Both lists downloaded, only the privacy one on: the page turns the other on.
        auto flm = pipeline_->filterListManager();
        // The index comes first: the calls below name filters 2 and 3, which the manager learns
        // about from this catalogue.
        flm->updateFilters(true, true);
        flm->drainUpdateQueue();
        ASSERT_TRUE(tessiva::testing::eventually([&] { return flm->isIndexFilterInstalled(3); }));
        flm->setFilters({2, 3}, true);
        flm->updateFiltersByIds({2, 3}, true, false);
        flm->drainUpdateQueue();
        // Turned off only after the queue is drained, so its rules are already installed when a
        // page turns it on again.
        flm->setFilters({2}, false);
        pipeline_->start();
        // Waits for the first run to end, so later changes start from finished rule files.
        // waitForRuleFile relies on this when it begins counting at 2.
        waitOffMain([&] { logs_.waitFor("Safari filters update ended", 1); });

        services_ = makeWebUIServices(pipeline_->locator(), ports());
        startHosts();
    }

    void TearDown() override {
        // The controller goes first, then whatever its closing left on the main loop is handled,
        // and the pipeline stops last because the services behind the pages work over it.
        apps_.reset();
        // With FALSE the call does not block and returns false once nothing was ready, which ends
        // the loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // TearDown runs even when SetUp broke off, so the pipeline may not exist.
        if (pipeline_) pipeline_->stop();
    }

    void serveCatalogue() {
        // Builds one catalogue entry whose download address is on the loopback server, so nothing
        // is fetched from outside.
        auto entry = [&](int id, int group, const std::string& name, const std::string& path) {
            return R"({"filterId": )" + std::to_string(id) + R"(, "groupId": )" + std::to_string(group) +
                   R"(, "name": ")" + name + R"(", "downloadUrl": ")" + server_.url(path) +
                   R"(", "tags": [1], "trusted": true})";
        };
        // The ids 2 and 3 are fixed here and used again in SetUp and in the data-filter-id
        // selectors; they have to change together.
        server_.set("/filters.json",
                    R"({"groups": [{"groupId": 1, "groupName": "Ad blocking"}, {"groupId": 2, "groupName": "Privacy"}],
                        "tags": [{"tagId": 1, "keyword": "recommended"}], "filters": [)" +
                        entry(2, 1, "Ad list", "/ads.txt") + "," + entry(3, 2, "Privacy list", "/privacy.txt") + "]}");
        server_.set("/ads.txt", "! Title: Ad list\n||ads.example^\n");
        server_.set("/privacy.txt", "! Title: Privacy list\n||tracker.example^$third-party\n");
    }

    WebUIServicePorts ports() {
        auto& locator = pipeline_->locator();
        WebUIServicePorts p;
        p.windows = std::make_shared<ControllerWindows>(apps_, queue_);
        p.statusBarItemController = std::make_shared<testing::RecordingStatusBar>(journal_);
        p.importExportService = std::make_shared<SettingsExchangeImportExport>(locator.importExportService());
        p.appUpdater = std::make_shared<NoUpdates>();
        p.telemetrySender = std::make_shared<NoTelemetry>();
        p.abTestsStorage = std::make_shared<NoABTests>();
        p.urlFilterService = locator.urlFilterService();
        // The lambda captures nothing, which matters for a coroutine: captures live in the lambda
        // object, not in the coroutine's frame, and could be gone when it resumes.
        p.urlFilterUIState = []() -> runtime::Task<URLFilterUIState> { co_return URLFilterUIState::fallback(); };
        p.experimentalSystemWideProtection = [] { return false; };
        p.setExperimentalSystemWideProtection = [](bool) {};
        // The panel takes its answers from the paths a test puts into panel_, so no dialog has to
        // be operated.
        p.filePanelPresenter = std::make_shared<PlatformFilePanelPresenter>(panel_);
        // Returns the key itself, so a text obtained through this port does not depend on a
        // language.
        p.localized = [](const std::string& key) { return key; };
        p.systemIsDark = [] { return false; };
        return p;
    }

    void startHosts() {
        folder_ = dir_ / "WebUI";
        // The pages are copied into the temporary root, and the seal is made from that copy and
        // written to a path derived from it, so the source folder stays as it was.
        std::filesystem::copy(TESSIVA_WEBUI_DIR, folder_, std::filesystem::copy_options::recursive);
        // The team name and the key must be the same as those given to the verifier below. The
        // copy has to be finished before it is sealed.
        auto outcome = webui::sealFolder(folder_, "TEAM1", key_.get());
        ASSERT_TRUE(outcome.manifest) << outcome.error;
        // The call returns something that tests as true on failure, so false is the good outcome
        // here.
        ASSERT_FALSE(files::writeFileAtomically(webui::WebUIIntegrityVerifier::sealPathFor(folder_),
                                                outcome.manifest->serialize(), 0644));
        auto env = std::make_shared<webui::WebAppHostFactoryEnvironment>();
        env->host.context = display_->context;
        env->host.webUIFolder = folder_;
        env->host.verifier =
            std::make_shared<webui::WebUIIntegrityVerifier>(folder_, webui::TeamRequirement{"TEAM1", key_});
        env->host.presenter = std::make_shared<webui::testing::RecordingPresenter>();
        env->host.linkOpener = std::make_shared<NoLinks>();
        env->host.application = std::make_shared<webui::GtkHostApplication>(display_->shell);
        env->host.frames = std::make_shared<MemoryFrames>();
        env->host.clock = runtime::Clock::system();
        // The service is looked up when a host asks for it, not when the environment is built. A
        // test can therefore set heldAdds_ after SetUp, as long as it does so before it opens the
        // editor.
        env->services = [this](std::string_view name) -> std::shared_ptr<webui::WKWebViewServiceHandler> {
            if (name == "UserRulesService" && heldAdds_) return heldAdds_;
            return services_.byName(name);
        };
        // Passed by address. locator_ is declared after apps_ and so would be destroyed before it;
        // the reset in TearDown releases the controller while the locator still exists.
        env->locator = &locator_;
        // A fixed light theme keeps the pages and their screenshots independent of the desktop's
        // setting.
        env->visibility.effectiveTheme = [] {
            ui::EffectiveThemeValue v;
            v.set_value(ui::EffectiveTheme_light);
            return v;
        };
        env->visibility.mainQueue = queue_;
        apps_ = webui::WebViewAppsControllerImpl::make(
            {webui::webAppHostFactory(env), 15.0, webui::userRulesWindowClosedPush(locator_), idleClock_, queue_});
    }

    // Returns once the page has set its own ready mark. The body is tested first because the
    // script can run before the document has one. The view belongs to the host, so the pointer
    // must not be used after apps_ is reset.
    WebKitWebView* showAndWait(ModuleId module) {
        apps_->show(module);
        auto* v = view(apps_->host(module));
        waitInPage(v, "document.body && document.body.dataset.ready === 'true'");
        return v;
    }
    // The user-rules editor, opened by the settings' button as a person opens it.
    WebKitWebView* openEditorFromSettings() {
        auto* settings = showAndWait(ModuleId::settings);
        click(settings, "[data-section=\"userrules\"]");
        waitInPage(settings, "document.getElementById('open-editor')");
        click(settings, "#open-editor");
        // The window does not exist yet when the click returns: the request goes through the
        // service and ControllerWindows to the main queue. The view returned may still be loading,
        // so callers wait for the ready mark themselves.
        runUntil([&] { return apps_->childWindow("0") != nullptr; });
        return view(apps_->childWindow("0"));
    }
    // The cast is not checked at run time. It holds because the hosts here come from the GTK
    // factory.
    static WebKitWebView* view(const std::shared_ptr<webui::ControlledHost>& host) {
        return std::static_pointer_cast<webui::GtkControlledHost>(host)->parts().view->view();
    }
    static GtkWindow* window(const std::shared_ptr<webui::ControlledHost>& host) {
        return std::static_pointer_cast<webui::GtkControlledHost>(host)->parts().window->window();
    }
    // Waits run after run until a blocker's rule file holds the text: a run started
    // before the change may end first.
    void waitForRuleFile(SafariBlockerType type, const std::string& text) {
        // The log is counted from the start of the test and SetUp has already seen one run, so the
        // first wait is for the second. If the text is still missing after it, the wait is for the
        // third, and so on; a run that has already ended makes the wait return at once.
        for (size_t runs = 2; ruleFile(type).find(text) == std::string::npos; ++runs)
            waitOffMain([&] { logs_.waitFor("Safari filters update ended", runs); });
    }
    std::string ruleFile(SafariBlockerType type) const {
        return tessiva::testing::readFile(pipeline_->rulesStorage()->ruleFile(type));
    }

    static inline webui::testing::WebKitTestDisplay* display_ = nullptr;
    // Declared before the pipeline so that it captures the log from the pipeline's first line and
    // is still there while the pipeline is destroyed.
    tessiva::testing::ScopedLogCapture logs_{LogLevel::info};
    tessiva::testing::TempDir dir_{"pages-services"};
    flm::library::testing::LoopbackServer server_;
    std::unique_ptr<PipelineStartup> pipeline_;
    testing::Journal journal_;
    std::shared_ptr<platform::ScriptedFilePanel> panel_ = std::make_shared<platform::ScriptedFilePanel>();
    std::shared_ptr<webui::GLibMainQueue> queue_ = std::make_shared<webui::GLibMainQueue>();
    std::shared_ptr<webui::WebViewAppsControllerImpl> apps_;
    WebUIServices services_;
    webui::WKWebViewAppLocator locator_;
    // Nothing in these tests moves this clock forward, so whatever the controller times by it does
    // not fall due by itself.
    std::shared_ptr<runtime::ManualClock> idleClock_ = std::make_shared<runtime::ManualClock>();
    std::filesystem::path folder_;
    // A new Ed25519 key pair for every test, freed by the deleter when its last holder lets go.
    // The same pointer is used for sealing and for verifying.
    std::shared_ptr<EVP_PKEY> key_{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    // Null unless a test wants to hold adds; while it is null the editor talks to the real
    // service.
    std::shared_ptr<HeldAdds> heldAdds_;

    // The stored user rules, in order.
    std::vector<std::string> storedRules() const {
        // Asks the filter list manager directly, so the result shows what was stored and not what
        // the page displays.
        std::vector<std::string> texts;
        for (const auto& rule : pipeline_->filterListManager()->getUserRules()) texts.push_back(rule.ruleText);
        return texts;
    }
    static std::string field(WebKitWebView* editor) {
        return evaluate(editor, "document.getElementById('new-rule').value");
    }
};

TEST_F(PagesOverServicesTest, AFilterTurnedOnInThePageReachesTheBlockers) {
    // Checks that the text is absent at first, so that finding it later is the effect of the
    // click. The C++ literal stands for two backslashes: the dot is escaped once for the regular
    // expression and the backslash once more for JSON.
    ASSERT_EQ(ruleFile(SafariBlockerType::general).find("ads\\\\.example"), std::string::npos);
    auto* settings = showAndWait(ModuleId::settings);
    click(settings, "[data-section=\"filters\"]");
    waitInPage(settings, "document.querySelector('[data-filter-id=\"2\"] input')");
    // The checkbox state is turned into text in the page, because evaluate is compared as a
    // string.
    EXPECT_EQ(evaluate(settings, "String(document.querySelector('[data-filter-id=\"2\"] input').checked)"), "false");
    EXPECT_EQ(evaluate(settings, "String(document.querySelector('[data-filter-id=\"3\"] input').checked)"), "true");
    click(settings, "[data-filter-id=\"2\"] input");
    waitForRuleFile(SafariBlockerType::general, "ads\\\\.example");
    screenshot(window(apps_->host(ModuleId::settings)), "services-settings-filters");
}

TEST_F(PagesOverServicesTest, SettingsAreExportedToThePathPickedInThePanel) {
    const auto target = dir_ / "picked" / "tessiva-settings.json";
    std::filesystem::create_directories(target.parent_path());
    // The path has to be queued before the button is pressed, since the panel answers from the
    // queue when it is opened.
    panel_->enqueue(target.string());
    auto* settings = showAndWait(ModuleId::settings);
    waitInPage(settings, "Array.from(document.querySelectorAll('button')).find(b => b.textContent === 'Export settings…')");
    evaluate(settings,
             "Array.from(document.querySelectorAll('button')).find(b => b.textContent === 'Export settings…').click(); 'ok'");
    // The page shows this line after the export has been answered, so the file can be checked
    // right away without a further wait.
    waitInPage(settings, "document.getElementById('import-status') && "
                         "document.getElementById('import-status').textContent === 'Settings exported to " +
                             target.string() + "'");
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_GT(std::filesystem::file_size(target), 0u);
    // One panel and no more: the export asked for the path a single time.
    ASSERT_EQ(panel_->shown().size(), 1u);
}

TEST_F(PagesOverServicesTest, AUserRuleAddedInTheEditorReachesTheCustomBlocker) {
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true' && document.querySelector('.add input')");
    // The value is set by script, so no key events take part here; typing through the X server has
    // its own tests below.
    evaluate(editor, "document.querySelector('.add input').value = '||user-blocked.example^'; 'ok'");
    click(editor, ".add button");
    waitInPage(editor, "Array.from(document.querySelectorAll('#rules li')).some(li => "
                       "li.textContent.includes('||user-blocked.example^'))");
    // Looks for a part of the name without a dot, because dots are escaped in the rule file.
    waitForRuleFile(SafariBlockerType::custom, "user-blocked");
}

// Rules typed with no pause after Enter, while the add before is still on its way (held
// until the next keys are in): each is stored exactly as typed, in the order typed (the
// newest first).
TEST_F(PagesOverServicesTest, RulesTypedWhileAnAddIsOnItsWayAreStoredAsTyped) {
    // Has to be in place before the editor opens, since the page's service is chosen by the lookup
    // in startHosts().
    heldAdds_ = std::make_shared<HeldAdds>(services_.byName("UserRulesService"));
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    // Created after the page is ready, because the key counter lives in the page's window object
    // and a later load would discard it.
    Keyboard keyboard(editor, window(apps_->childWindow("0")));
    // A mark, not a length: it is compared before any substr call and means the next rule together
    // with its Enter.
    constexpr size_t kWithItsEnter = std::string::npos;
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        size_t typedWhileHeld;  // of each next rule, before the add of the one before is answered
    };
    const std::vector<Case> cases = {
        {"the next rule's first characters",
         {"||first.example^", "127.0.0.1#%#window.__marker = 'set';", "example.org##.banner"}, 10},
        {"one key", {"||one-key.example^", "@@||one-key.example^$document"}, 1},
        {"the whole next rule and its Enter",
         {"||whole-a.example^", "||whole-b.example^$third-party", "whole.example#@#.ad"}, kWithItsEnter},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t ahead = 0;  // of this rule, typed while the add before was held
        for (size_t i = 0; i < c.rules.size(); ++i) {
            const auto& rule = c.rules[i];
            if (ahead <= rule.size()) keyboard.type(rule.substr(ahead) + "\n");
            ahead = 0;
            if (i + 1 < c.rules.size()) {
                const auto& next = c.rules[i + 1];
                const std::string part = c.typedWhileHeld == kWithItsEnter ? next + "\n" : next.substr(0, c.typedWhileHeld);
                // Typed before answerAll, so these keys reach the field while the add of the
                // current rule is still waiting.
                keyboard.type(part);
                ahead = part.size();
            }
            heldAdds_->answerAll(editor);
        }
        // A new rule goes first.
        expected.insert(expected.begin(), c.rules.rbegin(), c.rules.rend());
        EXPECT_EQ(storedRules(), expected);
        EXPECT_EQ(field(editor), "");
    }
    std::string listed;
    for (const auto& rule : expected) listed += (listed.empty() ? "" : "\n") + rule;
    // The list shows what was stored, exactly.
    waitInPage(editor, "document.querySelectorAll('#rules li .rule').length === " + std::to_string(storedRules().size()));
    EXPECT_EQ(evaluate(editor, "Array.from(document.querySelectorAll('#rules li .rule')).map(r => r.textContent).join('\\n')"),
              listed);
    EXPECT_EQ(evaluate(editor, "String(!document.getElementById('error-banner'))"), "true");
    screenshot(window(apps_->childWindow("0")), "services-userrules-typed-fast");
}

// A failed add loses nothing: the rule goes back into the field when nothing was typed
// since; when the next rule is being typed, that typing stays and the failed rule waits
// under the field with its reason until it is put back into the emptied field.
TEST_F(PagesOverServicesTest, AFailedAddKeepsItsText) {
    heldAdds_ = std::make_shared<HeldAdds>(services_.byName("UserRulesService"));
    heldAdds_->failing = {"||refused-first.example^", "||refused-second.example^"};
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    Keyboard keyboard(editor, window(apps_->childWindow("0")));
    // Joins the text of all notes with a bar. The text of a note's button follows its reason
    // without a space, which is why an expected string can end in "rulesPut back".
    const auto notes = [&] {
        return evaluate(editor, "Array.from(document.querySelectorAll('#not-added li')).map(li => li.textContent).join('|')");
    };

    keyboard.type("||refused-first.example^\n");
    // The field is emptied at Enter, before the answer is known; only the failure brings the text
    // back.
    EXPECT_EQ(field(editor), "");
    heldAdds_->answerAll(editor);
    EXPECT_EQ(field(editor), "||refused-first.example^");
    // There is no "Put back" at the end because the rule is already in the field.
    EXPECT_EQ(notes(), "Not added: ||refused-first.example^— Failed to write user rules");

    // Fixed and added again; the note of the rule put back goes with it.
    evaluate(editor, "document.getElementById('new-rule').value = ''; 'ok'");
    // Three pieces typed with no answer in between: an add that will succeed, one that will be
    // refused, and text without Enter that occupies the field when the refusal arrives.
    keyboard.type("||accepted.example^\n");
    keyboard.type("||refused-second.example^\n");
    keyboard.type("||typed-meanwhile");
    heldAdds_->answerAll(editor);
    EXPECT_EQ(field(editor), "||typed-meanwhile");
    EXPECT_EQ(notes(), "Not added: ||refused-second.example^— Failed to write user rulesPut back");
    // Putting the rule back would overwrite what is being typed, so the button stays disabled
    // while the field has text.
    EXPECT_EQ(evaluate(editor, "String(document.querySelector('#not-added button').disabled)"), "true");
    screenshot(window(apps_->childWindow("0")), "services-userrules-add-failed");

    // Enter alone sends the text already in the field, which empties it and lets the button be
    // used.
    keyboard.type("\n");
    heldAdds_->answerAll(editor);
    // The newest rule comes first, and the refused one is in neither place.
    EXPECT_EQ(storedRules(), (std::vector<std::string>{"||typed-meanwhile", "||accepted.example^"}));
    EXPECT_EQ(evaluate(editor, "String(document.querySelector('#not-added button').disabled)"), "false");
    click(editor, "#not-added button");
    EXPECT_EQ(field(editor), "||refused-second.example^");
    EXPECT_EQ(notes(), "");
}

// An import of more rules than a content blocker holds changes nothing, and the
// editor says why under its list.
TEST_F(PagesOverServicesTest, TheEditorShowsWhyAnImportPastTheBoundChangedNothing) {
    // One rule stored beforehand makes an unchanged list distinguishable from an emptied one.
    pipeline_->filterListManager()->saveUserRules(std::string("||mine.example^\n"));
    const auto source = dir_ / "picked" / "many.txt";
    std::filesystem::create_directories(source.parent_path());
    {
        std::ofstream out(source);
        // The loop writes 150001 rules, one more than the 150000 named in the message, so this is
        // the smallest import that has to be refused.
        for (int i = 0; i < 150001; ++i) out << "||many-" << i << ".example^\n";
    }
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    // The file's status line once the editor has answered its import.
    const auto imported = [&](const std::filesystem::path& file) {
        panel_->enqueue(file.string());
        evaluate(editor,
                 "Array.from(document.querySelectorAll('button')).find(b => b.textContent === 'Import…').click(); 'ok'");
        waitInPage(editor, "document.getElementById('file-status').textContent.includes('" + file.filename().string() + "')");
        return evaluate(editor, "document.getElementById('file-status').textContent");
    };
    EXPECT_EQ(imported(source),
              "Nothing was imported from " + source.string() +
                  ": 150001 user rules are more than the 150000 rules a content blocker can hold; nothing was changed");
    EXPECT_EQ(evaluate(editor, "Array.from(document.querySelectorAll('#rules li .rule')).map(r => r.textContent).join(' ')"),
              "||mine.example^");
    screenshot(window(apps_->childWindow("0")), "services-userrules-import-past-bound");

    // A rule no rule may be, in a file and in the field: refused with the reason, the
    // list as it was.
    const auto escaped = dir_ / "picked" / "escaped.txt";
    // The hexadecimal escape stops at the bracket, which is no hexadecimal digit, so the second
    // rule holds U+001B followed by plain text. The temporary stream closes at the end of the
    // statement, before the import reads the file.
    std::ofstream(escaped) << "||one.example^\n||two.example^\x1B[2J\n";
    EXPECT_EQ(imported(escaped), "Nothing was imported from " + escaped.string() +
                                     ": user rule 2 of 2 holds the control character U+001B; nothing was changed");
    // The long rule is built inside the page. With its other characters it has 2 + 1048576 + 9 =
    // 1048587 characters, far beyond the 65536 the message names.
    evaluate(editor, "document.getElementById('new-rule').value = '||' + 'a'.repeat(1048576) + '.example^'; "
                     "document.querySelector('form.add button').click(); 'ok'");
    waitInPage(editor, "document.querySelectorAll('#not-added li').length === 1");
    // Searches for the reason within the note instead of comparing the whole text.
    EXPECT_NE(evaluate(editor, "document.querySelector('#not-added li').textContent")
                  .find("— the user rule has more than 65536 characters; nothing was changed"),
              std::string::npos);
    EXPECT_EQ(evaluate(editor, "Array.from(document.querySelectorAll('#rules li .rule')).map(r => r.textContent).join(' ')"),
              "||mine.example^");
    screenshot(window(apps_->childWindow("0")), "services-userrules-rule-refused");
}

// A user-rule row damaged on disk (bytes that are not text) is shown marked, with a
// note, and a save from the editor keeps it instead of dropping it.
TEST_F(PagesOverServicesTest, TheEditorShowsADamagedRowAndASaveKeepsIt) {
    auto flm = pipeline_->filterListManager();
    // The rules are first stored in the regular way, so that the row exists and the update below
    // has something to overwrite.
    flm->saveUserRules(std::string("||good-one.example^\n||damaged.example^\n||good-two.example^\n"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(flm->databasePath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // SQLite does not check bytes when it casts a blob to TEXT, which lets the invalid ones
        // into the column. The write uses a connection of its own and goes past the manager.
        const int rc = sqlite3_exec(db,
                                    "UPDATE rules SET text = CAST(X'7C7C676F6F642D6F6E652E6578616D706C655E0A7C7C64616DFF"
                                    "676564C32E6578616D706C655E0A7C7C676F6F642D74776F2E6578616D706C655E' AS TEXT) "
                                    "WHERE filter_id = -1",
                                    nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        // The message is null after a success, and sqlite3_free accepts that. The connection is
        // closed before the editor reads the rules.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    // Each byte that could not be read appears as U+FFFD, and the rows before and after the
    // damaged one are intact.
    ASSERT_EQ(evaluate(editor, "Array.from(document.querySelectorAll('#rules li .rule')).map(r => r.textContent).join(' ')"),
              "||good-one.example^ ||dam\uFFFDged\uFFFD.example^ ||good-two.example^");
    EXPECT_EQ(evaluate(editor, "String(document.querySelectorAll('#rules li.unreadable').length)"), "1");
    EXPECT_EQ(evaluate(editor, "document.getElementById('unreadable').textContent.split(':')[0]"),
              "1 rule could not be read whole");
    screenshot(window(apps_->childWindow("0")), "services-userrules-damaged-row");

    // Deleting another row saves the list as shown: the damaged row stays.
    evaluate(editor, "Array.from(document.querySelectorAll('#rules li')).find(li => "
                     "li.textContent.includes('good-two')).querySelector('button.danger').click(); 'ok'");
    // Waits for either outcome, so a failed save ends the wait at once and is reported by the
    // checks below.
    waitInPage(editor, "document.getElementById('error-banner') || document.querySelectorAll('#rules li .rule').length === 2");
    const auto stored = flm->getUserRules();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].ruleText, "||good-one.example^");
    // The row is kept in the form in which it was shown: after the save it holds U+FFFD characters
    // in place of the damaged bytes.
    EXPECT_EQ(stored[1].ruleText, "||dam\uFFFDged\uFFFD.example^");
}

// The editor's Import and Export go through the settings service's file panel: the
// picked file is read or written, and a cancelled panel changes nothing.
TEST_F(PagesOverServicesTest, TheEditorImportsAndExportsThroughTheFilePanel) {
    const auto picked = dir_ / "picked";
    std::filesystem::create_directories(picked);
    const auto source = picked / "mine.txt";
    std::ofstream(source) << "||imported-one.example^\nexample.org##.imported-two\n";
    auto* editor = openEditorFromSettings();
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    // Finds a button by its exact label, including the ellipsis character, and needs it to be on
    // the page already.
    const auto press = [&](const std::string& label) {
        evaluate(editor, "Array.from(document.querySelectorAll('button')).find(b => b.textContent === '" + label +
                             "').click(); 'ok'");
    };

    panel_->enqueue(source.string());
    press("Import…");
    waitInPage(editor, "document.getElementById('file-status').textContent === 'Rules imported from " +
                           source.string() + "'");
    waitInPage(editor, "document.querySelectorAll('#rules li .rule').length === 2");
    // The import has to reach the custom blocker as well, not just the editor's list.
    waitForRuleFile(SafariBlockerType::custom, "imported-one");

    const auto target = picked / "out.txt";
    panel_->enqueue(target.string());
    press("Export…");
    waitInPage(editor, "document.getElementById('file-status').textContent === 'Rules exported to " +
                           target.string() + "'");
    // The exported file equals the imported one, with the same order and a line end after the last
    // rule.
    EXPECT_EQ(tessiva::testing::readFile(target), "||imported-one.example^\nexample.org##.imported-two\n");
    screenshot(window(apps_->childWindow("0")), "services-userrules-exported");

    // Nothing scripted: the panel is cancelled, and neither call is made.
    press("Export…");
    press("Import…");
    // Counts all panels of this test: import, export, and the two cancelled ones. Waiting for the
    // fourth makes sure that both presses have got as far as the panel.
    runUntil([&] { return panel_->shown().size() == 4; });
    const auto shown = panel_->shown();
    // The entries are in the order of opening, so 0 is the first import and 1 the first export.
    EXPECT_TRUE(shown[1].isSave);
    EXPECT_EQ(shown[1].fileName, "user-rules.txt");
    EXPECT_EQ(shown[1].directory, picked.string()) << "the save panel starts where the import was picked";
    EXPECT_FALSE(shown[0].isSave);
    // The status line still names the earlier export, so the cancelled panels have left no message
    // of their own.
    waitInPage(editor, "document.getElementById('file-status').textContent === 'Rules exported to " +
                           target.string() + "'");
    EXPECT_EQ(evaluate(editor, "String(document.querySelectorAll('#rules li .rule').length)"), "2");
    EXPECT_EQ(evaluate(editor, "String(!document.getElementById('error-banner'))"), "true");
}

TEST_F(PagesOverServicesTest, TheTraySwitchTurnsProtectionOffAndOn) {
    // The stored setting is read from the locator's environment, so the test sees more than what
    // the page claims.
    auto shared = pipeline_->locator().environment().sharedSettings;
    ASSERT_TRUE(shared->protectionEnabled());
    auto* tray = showAndWait(ModuleId::tray);
    waitInPage(tray, "document.getElementById('protection-title').textContent === 'Protection is on'");
    // The six content blockers, not the advanced one among them.
    waitInPage(tray, "/^[0-6] of 6 content blockers on/.test(document.getElementById('blockers').textContent)");
    click(tray, "#protection-switch");
    waitInPage(tray, "document.getElementById('protection-title').textContent === 'Protection is off'");
    waitInPage(tray, "document.getElementById('blockers').textContent === 'Nothing is blocked'");
    // The stored flag is read only after the log has reported the change, not as soon as the title
    // has changed.
    waitOffMain([&] { logs_.waitFor("Protection: disabled"); });
    EXPECT_FALSE(shared->protectionEnabled());
    screenshot(window(apps_->host(ModuleId::tray)), "services-tray-protection-off");
    click(tray, "#protection-switch");
    waitInPage(tray, "document.getElementById('protection-title').textContent === 'Protection is on'");
    waitOffMain([&] { logs_.waitFor("Protection: enabled"); });
    EXPECT_TRUE(shared->protectionEnabled());
}

// The pages name every method of the schema; each service they call must be served.
TEST_F(PagesOverServicesTest, EveryServiceThePagesCallIsServed) {
    // Takes the schema from the file that defines EmptyValue, so a service added to that file is
    // covered without a change here.
    const auto& schema = *ui::EmptyValue::descriptor()->file();
    for (int i = 0; i < schema.service_count(); ++i) {
        const std::string name = schema.service(i)->name();
        // Services with this ending are left out of the check.
        if (name.ends_with("CallbackService")) continue;
        const auto service = services_.byName(name);
        ASSERT_TRUE(service) << name;
        // Also compares the service's own name with the one asked for, which catches two entries
        // swapped in byName.
        EXPECT_EQ(service->serviceName(), name);
    }
}

}  // namespace
}  // namespace tessiva::app::services
