/*
 * Runs the program's user interface on GTK: it owns the main loop, the web page windows, the tray
 * indicator, the menus and the wake notifications. The frontend is built in stages: prepare()
 * supplies the locator, attach() makes the window controller, and makeTrayWindowController() joins
 * it to the indicator. Window requests from the services and the delegate meet in one shared
 * adapter, which forwards them to that controller. Pages, tray and indicator share one main queue,
 * and detach() takes the parts down again while the loop's context can still be run.
 */
#include "app/main/gtk/GtkFrontend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/main/CallbackBuilders.h"
#include "app/menu/AppMenu.h"
#include "app/menu/gtk/AboutDialog.h"
#include "app/menu/gtk/GtkAppMenu.h"
#include "app/statusitem/StatusBarItemControllerImpl.h"
#include "app/statusitem/gtk/IndicatorStatusBar.h"
#include "app/services/common/ReplyMappers.h"
#include "app/services/registry/WebUIServices.h"
#include "app/services/settings/PlatformFilePanelPresenter.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/webui/controllers/WebViewTrayWindowController.h"
#include "app/webui/coordinator/WebViewCallbackCoordinator.h"
#include "app/webui/factory/gtk/ScreenSpace.h"
#include "app/webui/factory/gtk/WebAppHostFactory.h"
#include "app/webui/host/gtk/GtkAppAlertPresenter.h"
#include "app/webui/host/gtk/GtkHostParts.h"
#include "app/webui/host/integrity/WebUIIntegrityVerifier.h"
#include "app/webui/host/presenter/FailurePresenter.h"
#include "platform/filepanel/FilePanel.h"
#include "platform/gtk/GLibMainLoop.h"
#include "platform/gtk/GtkApplicationShell.h"
#include "shared/codesign/TeamKeyStore.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Localized.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::app {

namespace {

using webui::ModuleId;

// The toolkit side of the delegate on GTK.
class GtkDelegateShell final : public DelegateShell {
public:
    GtkDelegateShell(std::filesystem::path bundle, std::shared_ptr<gtk::GtkApplicationShell> shell,
                     runtime::MainExecutor& loop)
        : bundle_(std::move(bundle)), shell_(std::move(shell)), loop_(loop) {}
    ~GtkDelegateShell() override {
        // The handlers carry a raw pointer to this object while the settings object belongs to GTK
        // and lives on, so a handler left connected would call into freed memory. An id of 0 means
        // it was never connected.
        for (gulong handler : {themeHandler_, darkHandler_})
            if (settings_ && handler) g_signal_handler_disconnect(settings_, handler);
    }

    std::filesystem::path bundlePath() const override { return bundle_; }
    // Asks the display anew on each call, so a monitor plugged in later is noticed.
    bool areDisplaysReady() const override { return gtk::hasUsableMonitor(gdk_display_get_default()); }

    void stopLoop() override { loop_.stop(); }
    void installApplicationMenu() override {
        // The factory arrives in GtkFrontend::attach(); a call before that leaves the program
        // without a main menu instead of failing.
        if (!makeMainMenu_) return;
        mainMenu_ = std::make_unique<menu::GtkMainMenu>(makeMainMenu_());
        mainMenu_->attachToAllWindows();
    }
    void setMainMenuFactory(std::function<std::shared_ptr<menu::AppMenu>()> make) { makeMainMenu_ = std::move(make); }

    void observeEffectiveAppearance(std::function<void()> onChange) override {
        onAppearance_ = std::move(onChange);
        // Borrowed from GTK and not released here. It is null when there is no default screen, and
        // then no handler is connected.
        settings_ = gtk_settings_get_default();
        if (!settings_) return;
        // A new theme, or the dark variant switched by the theme setting: the pages follow.
        const auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
            // The lambda captures nothing, as a C callback must, so the shell comes back through
            // the user data given to g_signal_connect.
            auto* shell = static_cast<GtkDelegateShell*>(self);
            if (shell->onAppearance_) shell->onAppearance_();
        });
        themeHandler_ = g_signal_connect(settings_, "notify::gtk-theme-name", changed, this);
        darkHandler_ = g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", changed, this);
    }

    void applyAppearance(int themeOption) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        // Option 0 drops the program's own choice so that the desktop's setting applies again.
        // Otherwise 2 asks for the dark variant and any other value, such as 1, for the light one.
        // Once observeEffectiveAppearance() has connected its handlers, a change made here reaches
        // the pages through them as well.
        if (themeOption == 0) {
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        } else {
            g_object_set(settings, "gtk-application-prefer-dark-theme", themeOption == 2 ? TRUE : FALSE, nullptr);
        }
    }

    bool hasVisibleWindows() const override {
        GList* windows = gtk_window_list_toplevels();
        // Named, not GTK_IS_PLUG: the X11 header behind it defines macros that clash with ours.
        const GType plug = g_type_from_name("GtkPlug");
        bool visible = false;
        for (GList* w = windows; w; w = w->next) {
            // The tray icon a panel without an indicator host embeds (a plug) and menus
            // (pop-ups) are not windows of ours that the user sees.
            const bool embedded = plug && G_TYPE_CHECK_INSTANCE_TYPE(w->data, plug);
            if (embedded || gtk_window_get_window_type(GTK_WINDOW(w->data)) != GTK_WINDOW_TOPLEVEL) continue;
            visible = visible || gtk_widget_get_visible(GTK_WIDGET(w->data));
        }
        // Only the list belongs to the caller; the windows in it are borrowed and must not be
        // released.
        g_list_free(windows);
        return visible;
    }
    void setAccessoryActivationPolicy() override { UIUtils::setActivationPolicyShared(ActivationPolicy::accessory); }
    bool isRegularWithoutWindows() const override {
        return shell_->activationPolicy() == ActivationPolicy::regular && !UIUtils::hasOpenedWindowsShared();
    }

private:
    std::filesystem::path bundle_;
    std::shared_ptr<gtk::GtkApplicationShell> shell_;
    runtime::MainExecutor& loop_;
    std::function<void()> onAppearance_;
    std::function<std::shared_ptr<menu::AppMenu>()> makeMainMenu_;
    std::unique_ptr<menu::GtkMainMenu> mainMenu_;
    GtkSettings* settings_ = nullptr;
    gulong themeHandler_ = 0;
    gulong darkHandler_ = 0;
};

// The services' and the delegate's window requests, carried out by the window
// controller on the main thread.
class ControllerWindows final : public DelegateWindows, public services::AppWindows {
public:
    explicit ControllerWindows(runtime::Executor main) : main_(std::move(main)) {}
    void setController(std::shared_ptr<webui::WebViewAppsControllerImpl> apps) { apps_ = std::move(apps); }
    void setTray(std::shared_ptr<webui::WebViewTrayWindowController> tray) { tray_ = std::move(tray); }

    void show(ModuleId module) override { apps().show(module); }
    void hide(ModuleId module) override { apps().hide(module); }
    void preload(ModuleId module) override { apps().preload(module); }
    // Unlike the commands, the two queries accept a missing controller and answer false, so they
    // can be asked before attach() and after detach().
    bool hasHost(ModuleId module) const override { return apps_ && apps_->host(module) != nullptr; }
    bool isVisible(ModuleId module) const override {
        auto host = apps_ ? apps_->host(module) : nullptr;
        return host && host->isWindowVisible();
    }
    void destroy(ModuleId module) override { apps().destroy(module); }
    void openChildWindow(ModuleId parent, const std::string& childId, int width, int height,
                         const std::string& title) override {
        apps().openChildWindow(parent, {childId, width, height, title});
    }
    void closeChildWindow(const std::string& childId) override { apps().closeChildWindow(childId); }
    runtime::Task<void> showTrayWindow() override {
        // Without a tray controller the task still completes normally, with nothing shown.
        if (tray_) tray_->showTrayWindow();
        co_return;
    }

private:
    webui::WebViewAppsControllerImpl& apps() const {
        // Reached when a command comes before attach() or after detach(); the exception names the
        // wrong order instead of letting a null pointer be followed.
        if (!apps_) throw std::logic_error("the window controller is not made yet");
        return *apps_;
    }
    runtime::Executor main_;
    std::shared_ptr<webui::WebViewAppsControllerImpl> apps_;
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
};

// Adapts the tray controller to the narrow interface the delegate uses. It shares ownership, so
// the controller stays alive as long as this object does, even after the frontend has dropped its
// own pointer. The pointer is not checked and must not be null.
class TrayOverController final : public TrayWindow {
public:
    explicit TrayOverController(std::shared_ptr<webui::WebViewTrayWindowController> tray) : tray_(std::move(tray)) {}
    void showTrayWindow() override { tray_->showTrayWindow(); }

private:
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
};

// Holds the shared parts of the interface and makes them in dependency order. Accessors called
// before their stage return null for the tray; the menu and indicator builders follow locator_
// unchecked, so prepare() has to come first.
class GtkFrontend final : public Frontend {
public:
    explicit GtkFrontend(std::filesystem::path bundle)
        : applicationShell_(std::make_shared<gtk::GtkApplicationShell>()),
          windows_(std::make_shared<ControllerWindows>(loop_.executor())) {
        UIUtils::installShell(applicationShell_);
        // The shell takes a copy of the path, and only afterwards is it moved into bundle_; in the
        // other order the shell could get an emptied path.
        shell_ = std::make_shared<GtkDelegateShell>(bundle, applicationShell_, loop_);
        bundle_ = std::move(bundle);
    }

    // The menus need the window controller and the settings: made once those exist.
    std::shared_ptr<menu::AppMenu> makeMenu(bool statusBar) {
        menu::AppMenu::Dependencies d;
        // Copies the pointer as it is now, so a menu built before attach() would keep a null
        // controller for good.
        d.webViewAppsController = apps_;
        d.userSettingsManager = locator_->userSettingsManager();
        d.eventBus = locator_->eventBus();
        d.showAboutPanel = [] { menu::presentAboutDialog(); };
        d.quitFromMenu = [this] {
            // Looked up when the item is chosen, so setQuitFromMenu() may be called after the menu
            // was built, and a missing handler does nothing.
            if (quit_) quit_();
        };
        return std::make_shared<menu::AppMenu>(Localized::string("app_displayed_name"), statusBar, std::move(d));
    }

    runtime::MainExecutor& loop() override { return loop_; }
    std::shared_ptr<DelegateShell> shell() override { return shell_; }
    std::shared_ptr<DelegateWindows> windows() override { return windows_; }
    std::shared_ptr<services::AppWindows> appWindows() override { return windows_; }
    std::shared_ptr<services::StatusBarItemController> statusBar() override { return statusItem(); }
    std::shared_ptr<AppAlertPresenter> alerts() override { return alerts_; }
    std::shared_ptr<services::FilePanelPresenting> filePanel() override { return nullptr; }
    bool hasDisplay() const override { return true; }
    void setQuitFromMenu(std::function<void()> quit) override { quit_ = std::move(quit); }
    void setLastWindowClosed(std::function<void()> closed) override { lastWindowClosed_ = std::move(closed); }
    bool systemIsDark() const override { return UIUtils::isDarkMode(); }
    void presentVisibleWindows() override {
        GList* windows = gtk_window_list_toplevels();
        const GType plug = g_type_from_name("GtkPlug");  // the tray's embedded icon is not one
        for (GList* w = windows; w; w = w->next) {
            GtkWindow* window = GTK_WINDOW(w->data);
            const bool embedded = plug && G_TYPE_CHECK_INSTANCE_TYPE(w->data, plug);
            // Presenting a hidden window would also show it, so the visibility test keeps windows
            // that are closed or only preloaded off the screen.
            if (!embedded && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
                gtk_widget_get_visible(GTK_WIDGET(window)))
                gtk_window_present(window);
        }
        g_list_free(windows);
    }

    // Keeps a plain pointer without ownership: the locator must outlive every later use by the
    // menus, the indicator and the tray.
    void prepare(ServiceLocator& locator) override { locator_ = &locator; }

    void attach(services::WebUIServices& services, ServiceLocator& locator) override {
        // Only stored here, while apps_ is still empty; the menu itself is built when the delegate
        // asks for it, which has to be after the controller is made below.
        shell_->setMainMenuFactory([this] { return makeMenu(false); });
        auto env = std::make_shared<webui::WebAppHostFactoryEnvironment>();
        const auto folder = bundle_ / "share" / "tessiva" / "WebUI";
        env->host.context = webkit_web_context_get_default();
        env->host.webUIFolder = folder;
        // The verifier gets the same folder as the host, so the files checked and the files shown
        // come from one place.
        env->host.verifier = std::make_shared<webui::WebUIIntegrityVerifier>(
            folder, webui::WebUIIntegrityVerifier::makeTeamRequirement(TeamKeyStore::installed(), kTeamIdentifier));
        webui::WKWebViewFailurePresenter::Actions actions;
        // The alert presenter is captured by shared pointer, so a failure can still be reported
        // whatever happens to the frontend's own member.
        actions.presentAlert = [alerts = alerts_](const AppAlertSpec& alert) { return alerts->runModal(alert); };
        actions.restartApp = [lifecycle = locator.appLifecycleService()] { lifecycle->restart(); };
        actions.terminateApp = [lifecycle = locator.appLifecycleService()] { lifecycle->quit(); };
        actions.reportIssue = [internal = services.internal] {
            internal->reportAnIssue(ui::EmptyValue(), [](const ui::EmptyValue&) {});
        };
        env->host.presenter = std::make_shared<webui::WKWebViewFailurePresenter>(std::move(actions));
        env->host.linkOpener = std::make_shared<webui::DefaultAppLinkOpener>();
        env->host.application = std::make_shared<webui::GtkHostApplication>(applicationShell_);
        env->host.clock = runtime::Clock::system();
        // The services are captured by reference and looked up by name on demand, so the object
        // passed to attach() must outlive this environment.
        env->services = [&services](std::string_view name) -> std::shared_ptr<webui::WKWebViewServiceHandler> {
            return services.byName(name);
        };
        const auto builders = applicationMessageBuilders([] { return UIUtils::isDarkMode(); });
        // Reads the setting on each call rather than once, so a theme chosen later takes effect
        // without rebuilding the environment.
        env->visibility.effectiveTheme = [builders, settings = locator.userSettingsManager()] {
            return builders.effectiveTheme(services::normalizedTheme(settings->themeOption()));
        };
        env->visibility.mainQueue = queue_;
        env->visibility.windowHidden = [this] {
            // Asks the toolkit instead of keeping a count. With two windows open, hiding the first
            // still finds the second and does nothing; hiding the second finds none and reports
            // the last one closed.
            if (lastWindowClosed_ && !shell_->hasVisibleWindows()) lastWindowClosed_();
        };
        env->visibility.trayHidden = [this] {
            // tray_ is still empty when this is set up and is filled by
            // makeTrayWindowController(), hence the check at call time.
            if (tray_) tray_->restoreTrayIconVisibility();
        };
        apps_ = webui::WebViewAppsControllerImpl::make({webui::webAppHostFactory(env), 15.0,
                                                        webui::userRulesWindowClosedPush(webui::WKWebViewAppLocator::shared()),
                                                        runtime::Clock::system(), queue_});
        // From here on the window commands of the delegate and the services work; until now they
        // threw.
        windows_->setController(apps_);

        webui::WebViewCallbackCoordinator::Dependencies d;
        d.eventBus = locator.eventBus();
        // The same builders serve the environment's theme callback above, so pushed messages and
        // newly shown pages work out the theme alike.
        d.builders = builders;
        d.assembleURLFilterState = [assembler = locator.urlFilterStateAssembler()] { return assembler->uiState(); };
        coordinator_ = std::make_unique<webui::WebViewCallbackCoordinator>(std::move(d));
    }

    std::shared_ptr<TrayWindow> makeTrayWindowController() override {
        // Needs apps_ from attach() and the locator from prepare(). statusItem() creates the
        // indicator here if nobody asked for it before, and later calls return that same one.
        tray_ = webui::WebViewTrayWindowController::make({apps_, statusItem(), locator_->userSettingsManager(),
                                                          std::make_shared<webui::GdkScreenProvider>(),
                                                          runtime::Clock::system(), queue_});
        statusItem()->setDelegate(tray_);
        // Until this line showTrayWindow() on the shared window adapter finishes without showing
        // anything.
        windows_->setTray(tray_);
        return std::make_shared<TrayOverController>(tray_);
    }

    // Empty before makeTrayWindowController() and again after detach(), so a caller should fetch
    // it after the tray is made.
    std::shared_ptr<TrayChangesDelegate> trayChanges() override { return tray_; }

    void observeWake(std::function<void()> systemDidWake, std::function<void()> screensDidWake) override {
        wake_ = std::make_unique<gtk::WakeNotifications>(std::move(systemDidWake), std::move(screensDidWake));
    }

    void detach() override {
        // Sources of new work go first: wake signals, then the coordinator's events. The window
        // adapter gives up its shares before the members are reset, since it would otherwise keep
        // both controllers alive. The tray goes before the window controller it was built on.
        wake_.reset();
        coordinator_.reset();
        windows_->setTray(nullptr);
        windows_->setController(nullptr);
        tray_.reset();
        apps_.reset();
        // Runs what the teardown left queued, without blocking, and ends at the first pass that
        // finds nothing to dispatch. A source that is always ready would keep this loop going.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // The indicator, made on first use; its short menu is made when it first shows.
    std::shared_ptr<statusitem::StatusBarItemControllerImpl> statusItem() {
        // One indicator serves both statusBar() and the tray controller; a second would put
        // another icon in the panel.
        if (statusItem_) return statusItem_;
        statusitem::IndicatorStatusBar::Options options;
        options.images = bundle_ / "share" / "tessiva" / "images";
        // Deferred because statusBar() can be called before attach(), when apps_ is still empty;
        // by the first showing the controller should exist.
        options.makeStatusBarMenu = [this] { return makeMenu(true); };
        options.toggleTitle = Localized::string("app_displayed_name");
        statusitem::StatusBarItemControllerImpl::Dependencies d;
        d.statusBar = std::make_shared<statusitem::IndicatorStatusBar>(std::move(options));
        d.storage = locator_->environment().sharedSettings;
        d.userSettingsManager = locator_->userSettingsManager();
        d.screens = std::make_shared<webui::GdkScreenProvider>();
        d.clock = runtime::Clock::system();
        d.mainQueue = queue_;
        d.makeStatusBarMenu = [this] { return makeMenu(true); };
        statusItem_ = statusitem::StatusBarItemControllerImpl::make(std::move(d));
        return statusItem_;
    }

private:
    // Must stay the first member: windows_ takes its executor in the constructor's initialiser
    // list, and members are built in declaration order. It is also destroyed last, after the shell
    // that holds a reference to it.
    gtk::GLibMainLoop loop_;
    std::filesystem::path bundle_;
    std::shared_ptr<gtk::GtkApplicationShell> applicationShell_;
    std::shared_ptr<GtkDelegateShell> shell_;
    std::shared_ptr<ControllerWindows> windows_;
    std::shared_ptr<statusitem::StatusBarItemControllerImpl> statusItem_;
    std::function<void()> quit_;
    std::function<void()> lastWindowClosed_;
    std::shared_ptr<webui::GtkAppAlertPresenter> alerts_ = std::make_shared<webui::GtkAppAlertPresenter>();
    std::shared_ptr<webui::GLibMainQueue> queue_ = std::make_shared<webui::GLibMainQueue>();
    ServiceLocator* locator_ = nullptr;
    std::shared_ptr<webui::WebViewAppsControllerImpl> apps_;
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
    std::unique_ptr<webui::WebViewCallbackCoordinator> coordinator_;
    std::unique_ptr<gtk::WakeNotifications> wake_;
};

}  // namespace

// Returns null when GTK cannot open a display, which gtk_init_check reports where gtk_init would
// end the process. A display without a usable monitor still gives a frontend, whose shell answers
// false from areDisplaysReady() until a monitor appears.
std::unique_ptr<Frontend> makeGtkFrontend(const std::filesystem::path& bundle) {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    if (!gtk::hasUsableMonitor(gdk_display_get_default())) {
        LogInfo("A display server is there without a usable monitor: the start-up waits for one");
    }
    return std::make_unique<GtkFrontend>(bundle);
}

}  // namespace tessiva::app
