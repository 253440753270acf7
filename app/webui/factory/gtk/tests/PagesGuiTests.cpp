/*
 * Drives the real web pages in GTK windows and checks both ends: what a page shows and what it
 * asks of the native services. A test shows a module through the controller, waits for the page's
 * ready mark, acts by running script in it, then reads the page or the requests the scripted
 * services recorded. News for a page goes the other way, through the locator's callback services
 * or the event bus. The scripted answers read fixture members at each call, so a test sets the
 * member first and only then tells the page to ask again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/events/EventBus.h"
#include "app/webui/controllers/WebViewTrayWindowController.h"
#include "app/webui/coordinator/WebViewCallbackCoordinator.h"
#include "app/webui/factory/gtk/GtkControlledHost.h"
#include "app/webui/factory/gtk/ScreenSpace.h"
#include "app/webui/factory/gtk/WebAppHostFactory.h"
#include "app/webui/factory/gtk/tests/PageDriving.h"
#include "app/webui/factory/gtk/tests/TestServices.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "app/webui/host/gtk/tests/WebKitTestDisplay.h"
#include "platform/runtime/ManualClock.h"
#include "shared/files/PrivateFiles.h"
#include "shared/windows/UIUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::webui {
namespace {

using namespace std::chrono_literals;

using testing::evaluate;
using testing::runUntil;
using testing::waitInPage;

// The qualified name matters: it picks the shared helper, which waits for frames, and not this
// function again.
void screenshot(GtkWindow* window, const std::string& name) { testing::screenshot(window, TESSIVA_SCREENSHOT_DIR, name); }

// The whole screen, for windows over windows.
void screenshotScreen(GtkWindow* anyWindow, const std::string& name) {
    // Taken for its wait: the helper returns after the window has drawn several frames, so the
    // screen picture that follows shows finished content. Its own file is not wanted and is
    // removed at the end.
    screenshot(anyWindow, name + "-window");
    ASSERT_TRUE(tessiva::testing::saveScreenScreenshot(TESSIVA_SCREENSHOT_DIR, name));
    std::filesystem::remove(std::filesystem::path(TESSIVA_SCREENSHOT_DIR) / (name + "-window.png"));
}

// Remembers window frames for one test. SetUp makes a new store each time, so a window moved in
// one test does not open at that place in the next.
class MemoryFrames final : public FrameStore {
public:
    std::optional<Rect> load(const std::string& key) override {
        auto it = frames.find(key);
        return it == frames.end() ? std::nullopt : std::optional<Rect>(it->second);
    }
    bool save(const std::string& key, const Rect& frame) override {
        frames[key] = frame;
        return true;
    }
    std::map<std::string, Rect> frames;
};

struct NoLinks final : LinkOpening {
    void open(const std::string&) override {}
};

// The four pages as the application builds them: the real factory, controller and
// coordinator, over scripted services and the build's pages (sealed again for a test key).
class PagesTest : public ::testing::Test {
protected:
    // The display, with its web context and application shell, is shared by the whole suite;
    // everything else in the fixture is built anew for each test.
    static void SetUpTestSuite() {
        display_ = testing::WebKitTestDisplay::shared();
        ASSERT_TRUE(display_) << "no display";
    }

    // Builds from the pages upwards: a sealed copy of the web UI, the scripted answers, the host
    // factory's environment, the controller over that factory, and last the coordinator that turns
    // events into pushes.
    void SetUp() override {
        folder_ = dir_.path() / "WebUI";
        std::filesystem::copy(TESSIVA_WEBUI_DIR, folder_, std::filesystem::copy_options::recursive);
        // Sealing comes after the copy is complete, because the seal describes the files as they
        // are now. The team name and key must be the ones the verifier gets below, or it would be
        // checking against a different signer.
        auto outcome = sealFolder(folder_, "TEAM1", key_.get());
        ASSERT_TRUE(outcome.manifest) << outcome.error;
        // The write returns an error value, so false means that the seal was written.
        ASSERT_FALSE(files::writeFileAtomically(WebUIIntegrityVerifier::sealPathFor(folder_), outcome.manifest->serialize(), 0644));
        scriptServices();

        auto env = std::make_shared<WebAppHostFactoryEnvironment>();
        env->host.context = display_->context;
        env->host.webUIFolder = folder_;
        env->host.verifier = std::make_shared<WebUIIntegrityVerifier>(folder_, TeamRequirement{"TEAM1", key_});
        env->host.presenter = presenter_;
        env->host.linkOpener = std::make_shared<NoLinks>();
        env->host.application = std::make_shared<GtkHostApplication>(display_->shell);
        env->host.frames = std::make_shared<MemoryFrames>();
        // Hosts run on real time, unlike the controller's idle timing, which gets the manual clock
        // below.
        env->host.clock = runtime::Clock::system();
        env->services = services_.provider();
        env->locator = &locator_;
        // Reads theme_ when it is called, not when it is set up, so a page that asks after a test
        // has changed the theme gets the new one.
        env->visibility.effectiveTheme = [this] { return builders().effectiveTheme(theme_); };
        env->visibility.mainQueue = queue_;
        env->visibility.trayHidden = [this] {
            if (tray_) tray_->restoreTrayIconVisibility();
        };
        // The idle time of 15.0 is measured on idleClock_, which moves only when a test advances
        // it. However long a test takes, no hidden host is torn down for idleness unless the test
        // wants it.
        apps_ = WebViewAppsControllerImpl::make(
            {webAppHostFactory(env), 15.0, userRulesWindowClosedPush(locator_), idleClock_, queue_});

        // The coordinator gets plain pointers to center_ and locator_, so both must outlive it. It
        // shares the locator with the hosts, which is how an event on the bus reaches the callback
        // services of the pages that are open.
        WebViewCallbackCoordinator::Dependencies d;
        d.eventBus = bus_;
        d.center = &center_;
        d.locator = &locator_;
        d.builders = builders();
        d.assembleURLFilterState = []() -> runtime::Task<app::URLFilterUIState> { return fallbackState(); };
        coordinator_ = std::make_unique<WebViewCallbackCoordinator>(std::move(d));
    }

    // Fails the test for any script error the presenter recorded, even if the test's own checks
    // passed. Then it takes the objects down in order: the coordinator, which pushes to pages,
    // before the controller, which owns their hosts.
    void TearDown() override {
        for (const auto& call : presenter_->calls) EXPECT_FALSE(call.starts_with("js ")) << "a page's script failed: " << call;
        coordinator_.reset();
        apps_.reset();
        // Runs what the teardown left in the main loop while the fixture's members still exist.
        // FALSE means that it does not wait for new events, so the loop ends as soon as nothing is
        // ready.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Completes with the fallback state without suspending, so the coordinator can be built
    // without a URL filter behind it.
    static runtime::Task<app::URLFilterUIState> fallbackState() { co_return app::URLFilterUIState::fallback(); }

    // Sets just the theme builder, the one these tests use. The visibility pushes and the
    // coordinator both take it from here, so a page gets the same value for a theme whether it has
    // just opened or is told of a change.
    static CallbackMessageBuilders builders() {
        CallbackMessageBuilders b;
        b.effectiveTheme = [](app::Theme t) {
            ui::EffectiveThemeValue v;
            // Any theme other than dark becomes light.
            v.set_value(t == app::Theme::dark ? ui::EffectiveTheme_dark : ui::EffectiveTheme_light);
            return v;
        };
        return b;
    }

    // Gives each service method the answer the pages need. The replies arrive as a base type and
    // are cast without a check, so each cast must name the method's real reply type. A test may
    // register a method again to replace its answer, as the filter problems test does, but must do
    // so before the page asks.
    void scriptServices() {
        services_["FiltersService"].answer("GetFiltersIndex", [](const auto&, auto& reply) {
            auto& index = static_cast<ui::FiltersIndex&>(reply);
            auto* ads = index.add_groups();
            ads->set_groupid(1), ads->set_groupname("Ad blocking"), ads->set_displaynumber(1);
            auto* privacy = index.add_groups();
            privacy->set_groupid(2), privacy->set_groupname("Privacy"), privacy->set_displaynumber(2);
            (*index.mutable_filtersbygroups())[1].add_ids(2);
            (*index.mutable_filtersbygroups())[1].add_ids(3);
            (*index.mutable_filtersbygroups())[2].add_ids(4);
            // Names group 1 as the ad-blocking group. Its recommended filters, 2 and 3, are listed
            // next and are what the protection page compares with the enabled ones.
            index.mutable_definedgroups()->set_adblocking(1);
            (*index.mutable_recommendedfiltersidsbygroupdict())[1].add_ids(2);
            (*index.mutable_recommendedfiltersidsbygroupdict())[1].add_ids(3);
            // The group for the user's own lists. A test that adds a custom filter must give it
            // this same group id, 101.
            index.set_customgroupid(101);
        });
        services_["FiltersService"].answer("GetFiltersMetadata", [](const auto&, auto& reply) {
            auto& filters = static_cast<ui::Filters&>(reply);
            const std::tuple<int, const char*, const char*> rows[] = {
                {2, "Base filter", "Removes ads from most sites"},
                {3, "Mobile ads", "Ads shown to mobile browsers"},
                {4, "Tracking protection", "Stops counters and web analytics"}};
            for (const auto& [id, title, text] : rows) {
                auto* f = filters.add_filters();
                // The group must agree with the index above: filter 4 belongs to group 2, filters
                // 2 and 3 to group 1.
                f->set_id(id), f->set_title(title), f->set_description(text), f->set_group_id(id == 4 ? 2 : 1);
            }
        });
        // Filter 3 is on and filter 2 is off although both are recommended. That one gap gives the
        // protection page something to report and the toggle test a filter to switch on.
        services_["FiltersService"].answer("GetEnabledFiltersIds", [](const auto&, auto& reply) {
            static_cast<ui::FiltersEnabledIds&>(reply).add_ids(3);
        });
        services_["SettingsService"].answer("GetContentBlockersRulesLimit", [](const auto&, auto& reply) {
            static_cast<ui::Int32Value&>(reply).set_value(150000);
        });
        services_["TraySettingsService"].answer("GetStatistics", [](const auto& request, auto& reply) {
            const auto period = static_cast<const ui::StatisticsRequest&>(request).period();
            auto* stats = static_cast<ui::StatisticsResponse&>(reply).mutable_statistics();
            // The day's numbers differ from those of the other periods, so the figure on the page
            // shows which period it asked for: 1234 for the day, 98765 for the rest.
            stats->set_adsblocked(period == ui::StatisticsPeriod_day ? 1234 : 98765);
            stats->set_privacyblocked(period == ui::StatisticsPeriod_day ? 321 : 4321);
        });
        services_["TraySettingsService"].answer("GetTraySettings", [this](const auto&, auto& reply) {
            static_cast<ui::GlobalSettings&>(reply).set_enabled(protectionOn_);
        });
        // Stores what the page sends, and GetTraySettings reads it back. A switch that shows its
        // new state after a fresh read has therefore gone through the service.
        services_["TraySettingsService"].answer("UpdateTraySettings", [this](const auto& request, auto&) {
            protectionOn_ = static_cast<const ui::GlobalSettings&>(request).enabled();
        });
        // The editor test counts these three rules, edits the first and expects all three back in
        // the save.
        services_["UserRulesService"].answer("GetUserRules", [](const auto&, auto& reply) {
            auto& rules = static_cast<ui::UserRules&>(reply);
            for (const char* text : {"||ads.example.org^", "@@||shop.example.com^$document", "example.net##.banner"}) {
                auto* rule = rules.add_rules();
                rule->set_rule(text), rule->set_enabled(true);
            }
        });
        // Window commands run in a main-thread task after the answer, as the service's do:
        // the editor's host must not go away inside its own page's call.
        services_["InternalService"].answer("OpenUserRulesWindow", [this](const auto&, auto&) {
            // The id "0" is the key for this window: the close command below and the tests'
            // childWindow("0") must use the same one. The numbers are its width and height.
            queue_->async([this] { apps_->openChildWindow(ModuleId::settings, {"0", 800, 670, "User rules"}); });
        });
        // The answer returns before the window goes, so a test has to wait until childWindow("0")
        // is null instead of checking at once.
        services_["InternalService"].answer("CloseUserRulesWindow", [this](const auto&, auto&) {
            queue_->async([this] { apps_->closeChildWindow("0"); });
        });
        services_["SafariExtensionsService"].answer("GetSafariExtensions", [this](const auto&, auto& reply) {
            auto& all = static_cast<ui::SafariExtensions&>(reply);
            // All seven entries start out enabled with the same counts, and the lines after the
            // loop change single ones. An entry left out here would keep the message's default
            // values.
            for (auto* x : {all.mutable_general(), all.mutable_privacy(), all.mutable_social(), all.mutable_security(),
                            all.mutable_other(), all.mutable_custom(), all.mutable_brakvel_for_safari()}) {
                x->set_rules_enabled(4200), x->set_rules_total(4300), x->set_is_considered_enabled(true);
                x->set_status(ui::SafariExtensionStatus_ok);
            }
            // Leaves five of the six ordinary blockers on. The seventh entry is counted apart by
            // its 375 rules, which gives the tray's text "5 of 6 content blockers on · 375
            // advanced rules".
            all.mutable_privacy()->set_is_considered_enabled(false);
            all.mutable_privacy()->set_status(ui::SafariExtensionStatus_disabled);
            all.mutable_brakvel_for_safari()->set_rules_enabled(375);
            all.mutable_brakvel_for_safari()->set_rules_total(375);
            // Empty by default, and then the page shows no notice for this blocker.
            all.mutable_general()->set_notice(generalNotice_);
        });
        services_["SafariExtensionsService"].answer("GetGnomeWebState", [this](const auto&, auto& reply) {
            auto& state = static_cast<ui::GnomeWebState&>(reply);
            state.set_installed(gnomeWebInstalled_), state.set_enabled(gnomeWebOn_);
            state.set_rules_left_out(gnomeWebLeftOut_);
            state.set_behind(gnomeWebBehind_);
            state.set_adblock_off_by_hand(gnomeWebOffByHand_);
            // Being switched on is not enough: with the switch on but protection off this is
            // false, and the same while gnomeWebFiltering_ is false. The card chooses its sentence
            // from this together with the other flags.
            state.set_filtering(gnomeWebOn_ && gnomeWebFiltering_ && !gnomeWebProtectionOff_);
            state.set_protection_off(gnomeWebProtectionOff_);
        });
        // Keeps the new switch position for later reads and answers with the resulting state, so
        // the page can update its card from the reply to its own click.
        services_["SafariExtensionsService"].answer("UpdateGnomeWebEnabled", [this](const auto& request, auto& reply) {
            gnomeWebOn_ = static_cast<const ui::BoolValue&>(request).value();
            auto& state = static_cast<ui::GnomeWebState&>(reply);
            state.set_installed(gnomeWebInstalled_), state.set_enabled(gnomeWebOn_);
            state.set_filtering(gnomeWebOn_ && gnomeWebFiltering_);
        });
        services_["AppInfoService"].answer("GetAbout", [](const auto&, auto& reply) {
            static_cast<ui::AppInfo&>(reply).set_version("1.0 (test)");
        });
    }

    // The cast is not checked; it relies on the factory from SetUp making GTK hosts. For a module
    // without a host the result is null, so call this only after the module has been shown.
    std::shared_ptr<GtkControlledHost> host(ModuleId module) const {
        return std::static_pointer_cast<GtkControlledHost>(apps_->host(module));
    }
    // Needs a host that is not null. The view belongs to that host, so a test takes a new one
    // after a host has been replaced.
    static WebKitWebView* view(const std::shared_ptr<ControlledHost>& host) {
        return std::static_pointer_cast<GtkControlledHost>(host)->parts().view->view();
    }
    static GtkWindow* window(const std::shared_ptr<ControlledHost>& host) {
        return std::static_pointer_cast<GtkControlledHost>(host)->parts().window->window();
    }
    // Clicks "Continue" until onboarding shows step `until`.
    static void continueOnboarding(WebKitWebView* onboarding, int until) {
        // Each click waits until its step is on screen, so that no click lands on the step before.
        // For `until` 2 the order is: wait for 0, click, wait for 1, click, and the wait for 2
        // follows the loop. It expects onboarding to start at step 0.
        for (int step = 0; step < until; ++step) {
            waitInPage(onboarding, "document.getElementById('app').dataset.step === '" + std::to_string(step) + "'");
            evaluate(onboarding, "document.getElementById('next').click(); 'ok'");
        }
        waitInPage(onboarding, "document.getElementById('app').dataset.step === '" + std::to_string(until) + "'");
    }
    WebKitWebView* showAndWait(ModuleId module) {
        apps_->show(module);
        // Asked for after show, which creates the host when the module has none.
        auto* v = view(apps_->host(module));
        // The body may not exist yet while the page loads, hence the first half of the condition.
        // Scripts that act on the page should run after this mark.
        waitInPage(v, "document.body && document.body.dataset.ready === 'true'");
        return v;
    }
    // The settings page, asked by the native side to show `section`.
    WebKitWebView* showSettingsAt(const std::string& section) {
        // The page has to be ready first, because the request below is a push to a page that is
        // already running. Nothing here waits for the section itself: the caller waits for an
        // element of it.
        auto* settings = showAndWait(ModuleId::settings);
        ui::StringValue page;
        page.set_value(section);
        locator_.settingsCallbackService->onSettingsPageRequested(page);
        return settings;
    }

    // Set once for the suite; the fixture does not own it.
    static inline testing::WebKitTestDisplay* display_ = nullptr;
    tessiva::testing::TempDir dir_;
    std::filesystem::path folder_;
    // A new key pair for each test, freed with the last holder. The same object seals the folder
    // and backs the verifier.
    std::shared_ptr<EVP_PKEY> key_{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    std::shared_ptr<testing::RecordingPresenter> presenter_ = std::make_shared<testing::RecordingPresenter>();
    testing::ScriptedServices services_;
    WKWebViewAppLocator locator_;
    // Shared by the controller, the visibility pushes and the window commands, so their tasks run
    // from the main loop that runUntil drives.
    std::shared_ptr<GLibMainQueue> queue_ = std::make_shared<GLibMainQueue>();
    // Stands still unless a test advances it, which makes the idle teardown happen at a chosen
    // moment.
    std::shared_ptr<runtime::ManualClock> idleClock_ = std::make_shared<runtime::ManualClock>();
    app::NotificationCenter center_;
    // Built from center_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<app::EventBusImpl> bus_ = std::make_shared<app::EventBusImpl>(center_);
    std::shared_ptr<WebViewAppsControllerImpl> apps_;
    std::unique_ptr<WebViewCallbackCoordinator> coordinator_;
    std::shared_ptr<WebViewTrayWindowController> tray_;
    // What a newly opened page is told. Pages already open learn of a change through an event on
    // the bus, so a test that changes the theme does both.
    app::Theme theme_ = app::Theme::light;
    bool protectionOn_ = false;
    bool gnomeWebInstalled_ = true;
    bool gnomeWebOn_ = false;
    unsigned gnomeWebLeftOut_ = 0;
    // Names the process that holds up a change. While it is empty the card hides the line for it.
    std::string gnomeWebBehind_;
    bool gnomeWebOffByHand_ = false;
    bool gnomeWebFiltering_ = true;  // once switched on
    bool gnomeWebProtectionOff_ = false;
    std::string generalNotice_;
};

TEST_F(PagesTest, SettingsListsFiltersByGroupAndAToggleReachesTheService) {
    auto* settings = showSettingsAt("filters");
    // The filter's row appears after the index, the metadata and the enabled ids have been
    // answered, so waiting for its input covers loading the section.
    waitInPage(settings, "document.querySelector('[data-filter-id=\"2\"] input')");
    EXPECT_EQ(evaluate(settings, "Array.from(document.querySelectorAll('#content h3')).map(h => h.textContent).join('|')"),
              "Ad blocking|Privacy");
    // Filter 3 is the one the scripted service calls enabled.
    EXPECT_EQ(evaluate(settings, "String(document.querySelector('[data-filter-id=\"3\"] input').checked)"), "true");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings");
    evaluate(settings, "document.querySelector('[data-filter-id=\"2\"] input').click(); 'ok'");
    // The click returns before its call reaches the service, so the test runs the loop until the
    // request has been recorded.
    runUntil([&] { return !services_.requests("FiltersService", "UpdateFilters").empty(); });
    const auto& update = static_cast<const ui::FiltersUpdate&>(*services_.requests("FiltersService", "UpdateFilters")[0]);
    // The page sends the changed filter alone, not the whole list of enabled ones; filter 2 was
    // off, so the click asks for it to be on.
    ASSERT_EQ(update.ids_size(), 1);
    EXPECT_EQ(update.ids(0), 2);
    EXPECT_TRUE(update.isenabled());
}

// The popup's "Protection needs your attention. Fix it" asks for the protection page: it
// shows the filters, saying which recommended ad-blocking filter is off.
TEST_F(PagesTest, TheProtectionPageShowsTheRecommendedFilterThatIsOff) {
    auto* settings = showSettingsAt("safari_protection");
    waitInPage(settings, "document.getElementById('recommended-off')");
    // The page has no section called "safari_protection": it takes that name as a request for the
    // filters section with the warning added.
    EXPECT_EQ(evaluate(settings, "document.getElementById('content').dataset.section"), "filters");
    // Goes from each badge to the row around it and collects the ids. The result is just "2":
    // filter 3 is recommended but on, and filter 4 is off but not recommended.
    EXPECT_EQ(evaluate(settings, "Array.from(document.querySelectorAll('[data-filter-id] .badge'))"
                                 ".map(b => b.closest('[data-filter-id]').dataset.filterId).join('|')"),
              "2");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-protection");
}

TEST_F(PagesTest, TheEditorOpensCentredOverSettingsAndItsCloseReachesSettings) {
    auto* settings = showAndWait(ModuleId::settings);
    // A settings window the user made larger, so the editor shows over it.
    const Rect larger{260, 100, 1400, 880};
    host(ModuleId::settings)->setWindowFrame(larger);
    // X applies a move and a resize later; the user's resize has long ended when they open the editor.
    runUntil([&] { return host(ModuleId::settings)->windowFrame() == larger; });
    evaluate(settings, "document.querySelector('[data-section=\"userrules\"]').click(); 'ok'");
    waitInPage(settings, "document.getElementById('open-editor')");
    evaluate(settings, "document.getElementById('open-editor').click(); 'ok'");
    // The click travels through the page's call, the scripted service and a queued task before the
    // window exists.
    runUntil([&] { return apps_->childWindow("0") != nullptr; });
    auto editor = apps_->childWindow("0");
    waitInPage(view(editor), "document.body.dataset.ready === 'true' && document.querySelectorAll('#rules li').length === 3");
    const Rect parent = host(ModuleId::settings)->windowFrame(), child = editor->windowFrame();
    // Compares the centres. With the parent at 260, 100 and 1400 by 880 the centre is 960, 540; a
    // child of 800 by 670 then sits at 560, 205. The tolerance of 2 allows for halves lost in
    // integer division.
    EXPECT_NEAR(child.x + child.width / 2, parent.x + parent.width / 2, 2);
    EXPECT_NEAR(child.y + child.height / 2, parent.y + parent.height / 2, 2);
    EXPECT_EQ(std::string(gtk_window_get_title(window(editor))), "User rules");
    screenshotScreen(window(editor), "webui-page-userrules-over-settings");
    // A screen reader hears each row's controls with their rule.
    EXPECT_EQ(evaluate(view(editor),
                       "Array.from(document.querySelectorAll('#rules li')).every(li => {"
                       "  const rule = li.querySelector('.rule').textContent;"
                       "  return Array.from(li.querySelectorAll('input, button')).map(e => e.getAttribute('aria-label')).join('|')"
                       "    === ['Enabled: ' + rule, 'Edit ' + rule, 'Delete ' + rule].join('|');"
                       "}) ? 'named for their rule' : document.getElementById('rules').innerHTML"),
              "named for their rule");

    // An edit in progress is saved by the close.
    evaluate(view(editor), "document.querySelector('#rules li button.link').click(); 'ok'");
    // The text field appears when the row goes into editing, so it must be there before the next
    // script sets its value.
    waitInPage(view(editor), "document.querySelector('#rules li input[type=text]')");
    evaluate(view(editor), "document.querySelector('#rules li input[type=text]').value = '||changed.example^'; 'ok'");

    // Starts before the close, so that the line waited for at the end cannot be written unseen.
    tessiva::testing::ScopedLogCapture log;
    gtk_window_close(window(editor));  // the close button asks the page, which closes the window
    runUntil([&] { return apps_->childWindow("0") == nullptr; });
    // Read after the window has gone, so finding the save here shows that it was sent before the
    // close. There must be exactly one, holding all three rules with the edited one still first.
    const auto saved = services_.requests("UserRulesService", "UpdateUserRules");
    ASSERT_EQ(saved.size(), 1u);
    const auto& rules = static_cast<const ui::UserRules&>(*saved[0]);
    ASSERT_EQ(rules.rules_size(), 3);
    EXPECT_EQ(rules.rules(0).rule(), "||changed.example^");
    // The settings page learns of the close from the controller's closed-window push, not from the
    // editor page.
    waitInPage(settings, "document.getElementById('editor-status') && "
                         "document.getElementById('editor-status').textContent === 'The editor was closed.'");
    log.waitFor("user rules editor closed");
}

TEST_F(PagesTest, TheTraySwitchRoundTripsAndTheTrayShowsStatistics) {
    auto* tray = showAndWait(ModuleId::tray);
    // Placed in the controllers' space (bottom left of the first screen), seen by GDK from the top.
    const auto screens = GdkScreenProvider().screenFrames();
    ASSERT_FALSE(screens.empty());
    // The positions below are worked out for this screen size, so another display fails here with
    // a clear reason.
    EXPECT_EQ(screens.front(), (Rect{0, 0, 1920, 1080}));
    host(ModuleId::tray)->setWindowFrame({1464, 468, 360, 582});
    // The controllers measure y upwards from the bottom and GDK downwards from the top. A window
    // at y 468 with height 582 on a screen of 1080 has its top at 1080 - 468 - 582 = 30. The move
    // is applied later, hence the wait.
    runUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(window(apps_->host(ModuleId::tray)), &x, &y);
        return x == 1464 && y == 30;
    });
    EXPECT_EQ(host(ModuleId::tray)->windowFrame(), (Rect{1464, 468, 360, 582}));
    waitInPage(tray, "document.getElementById('ads-blocked').textContent === '1234'");
    EXPECT_EQ(evaluate(tray, "document.getElementById('protection-title').textContent"), "Protection is off");
    // With protection off the count of blockers gives way to this text, although the service
    // reports five of them on.
    waitInPage(tray, "document.getElementById('blockers').textContent === 'Nothing is blocked'");
    const std::string switchPlace =
        "JSON.stringify(document.getElementById('protection-switch').parentElement.getBoundingClientRect())";
    // Taken as text before the click, so one comparison afterwards covers both position and size.
    // The longer texts shown when protection is on must not push the switch away.
    const std::string placeWhenOff = evaluate(tray, switchPlace);
    evaluate(tray, "document.getElementById('protection-switch').click(); 'ok'");
    waitInPage(tray, "document.getElementById('protection-title').textContent === 'Protection is on'");
    // Six content blockers, one of them off, and the advanced rules counted apart.
    waitInPage(tray, "document.getElementById('blockers').textContent.replace(/\\u00a0/g, ' ') === "
                     "'5 of 6 content blockers on · 375 advanced rules'");
    // A second click at the same place finds the switch again.
    EXPECT_EQ(evaluate(tray, switchPlace), placeWhenOff);
    // The page's title could change on its own; this shows that the service received the new
    // setting.
    EXPECT_TRUE(protectionOn_);
    // The button's value 4 has to arrive as the period for all time, which the last recorded
    // request confirms below.
    evaluate(tray, "document.querySelector('[data-period=\"4\"]').click(); 'ok'");
    waitInPage(tray, "document.getElementById('ads-blocked').textContent === '98765'");
    const auto requests = services_.requests("TraySettingsService", "GetStatistics");
    EXPECT_EQ(static_cast<const ui::StatisticsRequest&>(*requests.back()).period(), ui::StatisticsPeriod_all);
    screenshot(window(apps_->host(ModuleId::tray)), "webui-page-tray-light");
}

TEST_F(PagesTest, AThemeEventTurnsEveryPageDark) {
    auto* settings = showAndWait(ModuleId::settings);
    // Opened straight from the controller, without going through the settings page, as this test
    // needs only the window.
    apps_->openChildWindow(ModuleId::settings, {"0", 800, 670, "User rules"});
    auto* editor = view(apps_->childWindow("0"));
    waitInPage(editor, "document.body.dataset.ready === 'true'");
    auto* onboarding = showAndWait(ModuleId::onboarding);
    auto* tray = showAndWait(ModuleId::tray);
    // The light start is checked first, or the wait for dark could pass on pages that had been
    // dark from the beginning.
    for (auto* page : {tray, settings, onboarding, editor}) EXPECT_EQ(evaluate(page, "document.body.dataset.theme"), "light");
    // Set before the event, so that anything reading the theme from now on agrees with what the
    // event carries.
    theme_ = app::Theme::dark;
    bus_->post(app::AppEvent::effectiveThemeChanged, std::any(app::Theme::dark));
    // The editor is included because a child window has a page of its own: it must be told too,
    // not just its parent settings page.
    for (auto* page : {tray, settings, onboarding, editor}) waitInPage(page, "document.body.dataset.theme === 'dark'");
    // Makes sure that the picture below shows numbers and not a tray that is still loading.
    waitInPage(tray, "document.getElementById('ads-blocked').textContent === '1234'");
    screenshot(window(apps_->host(ModuleId::tray)), "webui-page-tray-dark");
}

TEST_F(PagesTest, OnboardingCompletes) {
    auto* onboarding = showAndWait(ModuleId::onboarding);
    screenshot(window(apps_->host(ModuleId::onboarding)), "webui-page-onboarding");
    // With GNOME Web installed, step 4 is the last one, so the next click on the same button
    // finishes onboarding.
    continueOnboarding(onboarding, 4);
    // The last page names the browsers and how to use the product in each.
    const std::string browsers = evaluate(onboarding, "document.getElementById('browsers').textContent");
    EXPECT_NE(browsers.find("GNOME Web"), std::string::npos) << browsers;
    EXPECT_NE(browsers.find("chrome://extensions"), std::string::npos) << browsers;
    EXPECT_NE(browsers.find("Allow user scripts"), std::string::npos) << "rules before the page's scripts need it";
    screenshot(window(apps_->host(ModuleId::onboarding)), "webui-page-onboarding-last");
    evaluate(onboarding, "document.getElementById('next').click(); 'ok'");
    waitInPage(onboarding, "document.getElementById('app').dataset.completed === 'true'");
    // Exactly one: a second report would mean that finishing had been sent twice.
    EXPECT_EQ(services_.requests("OnboardingService", "OnboardingDidComplete").size(), 1u);
}

// The step that offers GNOME Web the content blockers.
TEST_F(PagesTest, OnboardingSwitchesTheBlockersOnForGnomeWeb) {
    auto* onboarding = showAndWait(ModuleId::onboarding);
    // Step 2 is the GNOME Web step, which exists because the fixture says the browser is
    // installed.
    continueOnboarding(onboarding, 2);
    EXPECT_EQ(evaluate(onboarding, "document.querySelector('#gnome-web input').checked ? 'on' : 'off'"), "off");
    evaluate(onboarding, "document.querySelector('#gnome-web input').click(); 'ok'");
    // These words come from an answer that says GNOME Web is filtering, so the wait ends after the
    // service has replied and not at the click.
    waitInPage(onboarding, "document.getElementById('gnome-web-detail').textContent.indexOf('filters pages') >= 0");
    const auto requests = services_.requests("SafariExtensionsService", "UpdateGnomeWebEnabled");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(static_cast<const ui::BoolValue&>(*requests[0]).value());
    EXPECT_EQ(evaluate(onboarding, "document.querySelector('#gnome-web input').checked ? 'on' : 'off'"), "on");
    screenshot(window(apps_->host(ModuleId::onboarding)), "webui-page-onboarding-gnome-web");

    // Its entry taken out by hand (or GNOME Web switched in another window): the row follows.
    gnomeWebOn_ = false;
    // The push carries no state: it just makes the page ask GetGnomeWebState again. The member
    // above must therefore be changed first, or the page would read the old value.
    locator_.onboardingCallbackService->onGnomeWebStateChanged(ui::EmptyValue());
    waitInPage(onboarding, "!document.querySelector('#gnome-web input').checked && "
                           "document.getElementById('gnome-web-detail').textContent.indexOf('does not use') >= 0");
    screenshot(window(apps_->host(ModuleId::onboarding)), "webui-page-onboarding-gnome-web-by-hand");
}

// GNOME Web's switch sits with the content blockers it loads, under its own name.
TEST_F(PagesTest, TheContentBlockersSectionSwitchesGnomeWeb) {
    // A blocker whose compile a rule holds says so, under its counts; the others say nothing.
    generalNotice_ = "WebKit is stuck on a rule of this blocker, and looking for it did not end within its 30 minutes: "
                     "the blocker keeps its previous rules. The whole wait took 32 minutes (the compile was stopped "
                     "after 2 minutes, the search took 30 minutes). 9,375 rules are still to be cleared; the next "
                     "change of the blocker's rules looks among them first. Found so far, to be left out of its next "
                     "compile: the user rule \"/a[ab][ab][ab]$/\".";
    // The notice is set before the page opens because it comes with the answer to
    // GetSafariExtensions that fills this section.
    auto* settings = showSettingsAt("blockers");
    waitInPage(settings, "document.querySelector('#browsers #gnome-web input')");
    EXPECT_EQ(evaluate(settings, "document.querySelector('[data-blocker=general] .blocker-notice').textContent"),
              generalNotice_);
    // Five other blockers are listed with an empty notice, so a count of one shows that an empty
    // text adds no element.
    EXPECT_EQ(evaluate(settings, "String(document.querySelectorAll('.blocker-notice').length)"), "1");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-blockers-notice");
    // Reads the first node of the label alone, which leaves out the detail text placed after the
    // name.
    EXPECT_EQ(evaluate(settings, "document.querySelector('#gnome-web .label').firstChild.textContent"), "GNOME Web");
    EXPECT_EQ(evaluate(settings, "Array.from(document.querySelectorAll('#blocker-list button')).map(b => b.getAttribute('aria-label')).slice(0, 2).join('|')"),
              "Open General|Open Privacy");
    evaluate(settings, "document.querySelector('#gnome-web input').click(); 'ok'");
    waitInPage(settings, "document.getElementById('gnome-web-detail').textContent.indexOf('filters pages') >= 0");
    const auto requests = services_.requests("SafariExtensionsService", "UpdateGnomeWebEnabled");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(static_cast<const ui::BoolValue&>(*requests[0]).value());

    // Switched off by hand, then on again in another window with too many rules: the card
    // follows each change it is told of.
    const auto told = [&](bool on, unsigned leftOut) {
        gnomeWebOn_ = on;
        gnomeWebLeftOut_ = leftOut;
        locator_.settingsCallbackService->onGnomeWebStateChanged(ui::EmptyValue());
    };
    told(false, 0);
    waitInPage(settings, "!document.querySelector('#gnome-web input').checked && "
                         "document.getElementById('gnome-web-detail').textContent.indexOf('does not use') >= 0");
    // The page writes the number with a separator, so 17578 has to appear as "17,578 rules".
    told(true, 17578);
    waitInPage(settings, "document.querySelector('#gnome-web input').checked && "
                         "document.getElementById('gnome-web-left-out').textContent.indexOf('17,578 rules') >= 0");
    // Both lines stay in the page and are hidden by style, so their text alone would not tell
    // whether the user can see them.
    EXPECT_EQ(evaluate(settings, "getComputedStyle(document.getElementById('gnome-web-left-out')).display"), "block");
    EXPECT_EQ(evaluate(settings, "getComputedStyle(document.getElementById('gnome-web-behind')).display"), "none");
    evaluate(settings, "document.getElementById('browsers').scrollIntoView(); 'ok'");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-blockers-gnome-web");

    // A change GNOME Web has not taken for a minute: the card says which process holds it,
    // and stops saying so once it is taken.
    gnomeWebBehind_ = "its process 4242 has been compiling the blockers' list since 14:03:10";
    // Zero left-out rules clears the previous case, which leaves the waiting process as the one
    // thing to warn about.
    told(true, 0);
    waitInPage(settings, "document.getElementById('gnome-web-behind').textContent.indexOf('process 4242 has been compiling') >= 0");
    EXPECT_EQ(evaluate(settings, "getComputedStyle(document.getElementById('gnome-web-behind')).display"), "block");
    evaluate(settings, "document.getElementById('browsers').scrollIntoView(); 'ok'");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-blockers-gnome-web-behind");
    gnomeWebBehind_.clear();
    // The switch stays on and only the reason has gone, so the line must disappear because of the
    // empty text alone.
    told(true, 0);
    waitInPage(settings, "getComputedStyle(document.getElementById('gnome-web-behind')).display === 'none'");

    // Protection off: the card says that GNOME Web filters nothing with the blockers, as the
    // page does. Back on while GNOME Web is held in a compile it began before, its ad
    // blocking stays off: the card says that it does not filter yet, and since when that
    // compile runs.
    const std::string detail = "document.getElementById('gnome-web-detail').textContent";
    // The switch itself stays on. With protection off the service reports no filtering, and the
    // card must give that as the reason instead of saying that the browser does not use the
    // blockers.
    gnomeWebProtectionOff_ = true;
    told(true, 0);
    waitInPage(settings, detail + " === 'Protection is off: GNOME Web filters no pages with the content blockers.'");
    gnomeWebProtectionOff_ = false;
    // Now the switch and protection are both on and yet nothing is filtered, which is the one
    // combination that leads to the word "yet".
    gnomeWebFiltering_ = false;
    gnomeWebBehind_ = "its process 4242 is stopped in the middle of compiling the blockers' list (since 14:03:10); it "
                      "takes the change once it runs again";
    told(true, 0);
    waitInPage(settings, detail + " === 'GNOME Web filters no pages with the content blockers yet.' && "
                         "document.getElementById('gnome-web-behind').textContent.indexOf('since 14:03:10') >= 0");
    evaluate(settings, "document.getElementById('browsers').scrollIntoView(); 'ok'");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-blockers-gnome-web-resuming");
    // Put back so that the next case has a single cause.
    gnomeWebFiltering_ = true;
    gnomeWebBehind_.clear();

    // GNOME Web's own ad blocking switched off in its preferences: the switch goes off and
    // the card says that GNOME Web filters nothing.
    gnomeWebOffByHand_ = true;
    // Off with this flag set must read differently from the plain off near the start of the test,
    // where the text was "does not use".
    told(false, 0);
    waitInPage(settings, "!document.querySelector('#gnome-web input').checked && "
                         "document.getElementById('gnome-web-detail').textContent.indexOf('ad blocking is switched off in "
                         "its preferences: it filters no pages') >= 0");
    evaluate(settings, "document.getElementById('browsers').scrollIntoView(); 'ok'");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-blockers-gnome-web-off-by-hand");
}

// A settings import as the page shows it: a file that enables annoyance filters the user
// has not agreed to is a question, whose answer goes to the service; any other outcome
// is told as it is.
TEST_F(PagesTest, TheSettingsPageAsksOnlyWhenAnImportNeedsConsentAndTellsHowItEnded) {
    auto* settings = showSettingsAt("general");
    // Pushes about an import need this element in place, so the test waits for the section before
    // sending any.
    waitInPage(settings, "document.getElementById('import-status')");
    // Sends one import outcome to the page. The filter ids are what makes it a question: a failure
    // with ids asks for consent, a failure without ids is told as a failed import.
    const auto told = [&](bool success, std::vector<int> consent, std::vector<std::string> leftOut) {
        ui::ImportStatus status;
        status.set_success(success);
        for (const int id : consent) status.add_filters_ids(id);
        for (const auto& item : leftOut) status.add_left_out(item);
        locator_.settingsCallbackService->onImportStateChange(status);
    };
    const std::string shown = "document.getElementById('import-status').textContent";
    told(true, {}, {});
    waitInPage(settings, shown + " === 'Settings imported'");
    // Items left out do not make the import a failure: it still counts as a success and lists
    // them.
    told(true, {}, {"user rule 2 of 2 holds a line break"});
    waitInPage(settings, "document.querySelector('#import-left-out li') && "
                         "document.querySelector('#import-left-out li').textContent === 'user rule 2 of 2 holds a line break'");
    // A list of the user's that the import kept is named among what it left out.
    told(true, {}, {"user rule 2 of 2 holds a line break",
                    "custom filter \"L2001\" from https://lists.example.org/flaky.txt could not be fetched (the server "
                    "answered 404); the list \"My flaky list\" installed from that address is kept"});
    // The earlier list had one entry; two, not three, shows that a new outcome replaces the old
    // list.
    waitInPage(settings, "document.querySelectorAll('#import-left-out li').length === 2");
    evaluate(settings, "document.getElementById('import-status').scrollIntoView(); 'ok'");
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-import-left-out");
    told(false, {}, {});
    waitInPage(settings, shown + " === 'The settings file could not be imported'");

    // Each row holds the button to press, the mode the service must receive and the text at the
    // end. The last row matters most: the outcome sent back is a success in each case, so "Import
    // cancelled" can come only from the page remembering its answer.
    const struct {
        const char* button;
        ui::ImportMode mode;
        const char* outcome;
    } answers[] = {{"Import all", ui::ImportMode_full, "Settings imported"},
                   {"Without annoyance filters", ui::ImportMode_withoutAnnoyance, "Settings imported"},
                   {"Cancel", ui::ImportMode_cancel, "Import cancelled"}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.button);
        // Requests pile up over the rounds, so each round counts from where the last one ended: 0,
        // then 1, then 2.
        const auto before = services_.requests("SettingsService", "ImportSettingsConfirm").size();
        // Two ids, which is where the number in "They enable 2 filters" comes from.
        told(false, {5, 6}, {});
        waitInPage(settings, "document.querySelector('#import-question p') && document.querySelector('#import-question p')"
                             ".textContent === 'Import these settings? They enable 2 filters that need your consent.'");
        if (answer.mode == ui::ImportMode_full) {
            evaluate(settings, "document.getElementById('import-status').scrollIntoView(); 'ok'");
            screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-import-question");
        }
        evaluate(settings, std::string("Array.from(document.querySelectorAll('#import-question button')).find(b => "
                                       "b.textContent === '") + answer.button + "').click(); 'ok'");
        // Waits for exactly one more, so that back() below is this round's answer and not an
        // earlier one.
        runUntil([&] { return services_.requests("SettingsService", "ImportSettingsConfirm").size() == before + 1; });
        const auto sent = services_.requests("SettingsService", "ImportSettingsConfirm").back();
        EXPECT_EQ(static_cast<const ui::ImportSettingsConfirmation&>(*sent).mode(), answer.mode);
        // Ends the question, so the next round starts from a finished import.
        told(true, {}, {});
        waitInPage(settings, shown + " === '" + answer.outcome + "'");
    }
    // The import itself records the consent of an answer that gives it.
    EXPECT_TRUE(services_.requests("ConsentService", "UpdateConsent").empty());
}

TEST_F(PagesTest, OnboardingHasNoGnomeWebStepWithoutTheBrowser) {
    // Set before the page opens, since onboarding decides on its steps from the state it reads.
    gnomeWebInstalled_ = false;
    auto* onboarding = showAndWait(ModuleId::onboarding);
    // Without the browser's step the later ones move up, so the page that would be step 3 is found
    // at step 2.
    continueOnboarding(onboarding, 2);
    EXPECT_EQ(evaluate(onboarding, "String(!!document.getElementById('gnome-web'))"), "false");
    EXPECT_EQ(evaluate(onboarding, "document.querySelector('h1').textContent"), "Help us improve");
}

// The Filters section says what went wrong where the user looks: a filter database that
// could not be opened, a list whose include could not be fetched at its last update, and
// why an add was refused.
TEST_F(PagesTest, TheFiltersSectionNamesTheDatabasesTheIncludesAndTheAddsProblems) {
    const std::string include = "https://lists.example/part.txt: HTTP status 404 (its previous copy is kept)";
    // Replaces the fixture's answer before the page opens. The text is captured by value because
    // the answer belongs to services_, which lives on after this test's local variables are gone.
    services_["FiltersService"].answer("GetFiltersMetadata", [include](const auto&, auto& reply) {
        auto& filters = static_cast<ui::Filters&>(reply);
        filters.set_databaseproblem("SQL: database or disk is full");
        auto* mine = filters.add_customfilters();
        // Group 101 is the custom group named in the scripted index, which puts the list in the
        // right part of the section.
        mine->set_id(1001), mine->set_title("My list"), mine->set_group_id(101), mine->set_problem(include);
    });
    // The check succeeds on purpose: the "Add" button appears only after it, and the refusal is to
    // come from the confirm step.
    services_["FiltersService"].answer("CheckCustomFilter", [](const auto&, auto& reply) {
        auto* checked = static_cast<ui::FilterOrError&>(reply).mutable_filter();
        checked->set_title("Checked list"), checked->set_rules_count(2);
    });
    const std::string refusal =
        "Failed to add custom filter cantInstallFilter: Refused to connect to http://lists.example/list.txt: when the "
        "list was chosen it led to public addresses only, and it may reach no other address there";
    services_["FiltersService"].answer("ConfirmAddCustomFilter", [refusal](const auto&, auto& reply) {
        auto& answer = static_cast<ui::OptionalError&>(reply);
        answer.set_haserror(true), answer.set_message(refusal);
    });
    auto* settings = showSettingsAt("filters");
    waitInPage(settings, "document.getElementById('database-problem') && document.querySelector('.filter-problem')");
    EXPECT_NE(evaluate(settings, "document.getElementById('database-problem').textContent").find("SQL: database or disk is full"),
              std::string::npos);
    EXPECT_NE(evaluate(settings, "document.querySelector('.filter-problem').textContent").find(include), std::string::npos);

    evaluate(settings, "document.getElementById('custom-url').value = 'http://lists.example/list.txt';"
                       "Array.from(document.querySelectorAll('button')).find(b => b.textContent === 'Check').click(); 'ok'");
    // The button is absent until the check has been answered, so clicking without this wait would
    // find nothing.
    waitInPage(settings, "Array.from(document.querySelectorAll('button')).some(b => b.textContent === 'Add')");
    evaluate(settings, "Array.from(document.querySelectorAll('button')).find(b => b.textContent === 'Add').click(); 'ok'");
    waitInPage(settings, "document.getElementById('error-banner')");
    EXPECT_NE(evaluate(settings, "document.getElementById('error-banner').textContent").find(refusal), std::string::npos);
    // The one request is from loading the section. It is counted after the banner is up, when the
    // page has already handled the refusal.
    EXPECT_EQ(services_.requests("FiltersService", "GetFiltersMetadata").size(), 1u) << "a refused add refreshes nothing";
    screenshot(window(apps_->host(ModuleId::settings)), "webui-page-settings-filter-problems");
}

TEST_F(PagesTest, ARefusedCallShowsAnErrorInThePage) {
    auto* tray = showAndWait(ModuleId::tray);
    // Calls from the tray page a service that its module is not given, using the page's own call
    // function so that the error takes the usual path to the banner.
    evaluate(tray, "TessivaApp.call('SettingsService.GetSettings', TessivaApp.T.EmptyValue, TessivaApp.T.Settings, {}); 'ok'");
    waitInPage(tray, "document.getElementById('error-banner')");
    EXPECT_NE(evaluate(tray, "document.getElementById('error-banner').textContent").find("no-service"), std::string::npos);
    // Nothing was recorded, so the call was turned away at the bridge and did not reach the
    // service.
    EXPECT_TRUE(services_.requests("SettingsService", "GetSettings").empty());
}

TEST_F(PagesTest, AnIdleSettingsHostIsTornDownAndTheNextShowLoadsANewOne) {
    showAndWait(ModuleId::settings);
    // Holding the old host keeps its object alive, so its state can still be read after the
    // teardown. It also keeps its address from being reused, without which the comparison with the
    // new host would prove little.
    auto first = apps_->host(ModuleId::settings);
    apps_->hide(ModuleId::settings);
    // Exactly the idle time given to the controller in SetUp. The clock is moved after the hide,
    // because the idle time starts there.
    idleClock_->advance(15s);
    // The controller drops the host from the main loop, not inside advance, so the loop has to run
    // before it is gone.
    runUntil([&] { return apps_->host(ModuleId::settings) == nullptr; });
    EXPECT_EQ(first->state(), HostState::destroyed);
    auto* again = showAndWait(ModuleId::settings);
    EXPECT_NE(apps_->host(ModuleId::settings), first);
    EXPECT_EQ(evaluate(again, "document.body.dataset.ready"), "true");
}

}  // namespace
}  // namespace tessiva::webui
