#include "app/main/gtk/GtkFrontend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/main/CallbackBuilders.h"
#include "app/main/InterimPorts.h"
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
        if (settings_ && themeHandler_) g_signal_handler_disconnect(settings_, themeHandler_);
    }

    std::filesystem::path bundlePath() const override { return bundle_; }
    bool areDisplaysReady() const override { return gtk::hasUsableMonitor(gdk_display_get_default()); }

    AlertAnswer runAlert(const AppAlertSpec& alert, bool withSuppression) override {
        auto suppressed = std::make_shared<bool>(false);
        webui::GtkAppAlertPresenter presenter([withSuppression, suppressed](GtkDialog* dialog) {
            if (!withSuppression) return;
            GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
            GtkWidget* box =
                gtk_check_button_new_with_label(Localized::string("terminate_app_alert_suppression_button_title").c_str());
            gtk_widget_set_name(box, "suppression");
            g_signal_connect(box, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer flag) {
                                 *static_cast<bool*>(flag) = gtk_toggle_button_get_active(button);
                             }),
                             suppressed.get());
            gtk_container_add(GTK_CONTAINER(area), box);
            gtk_widget_show(box);
        });
        const int response = presenter.runModal(alert);
        return AlertAnswer{response, withSuppression && *suppressed};
    }

    void stopLoop() override { loop_.stop(); }
    void installApplicationMenu() override { logOnce("Application menu: not part of this build yet"); }

    void observeEffectiveAppearance(std::function<void()> onChange) override {
        onAppearance_ = std::move(onChange);
        settings_ = gtk_settings_get_default();
        if (!settings_) return;
        themeHandler_ = g_signal_connect(settings_, "notify::gtk-theme-name",
                                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                             auto* shell = static_cast<GtkDelegateShell*>(self);
                                             if (shell->onAppearance_) shell->onAppearance_();
                                         }),
                                         this);
    }

    void applyAppearance(int themeOption) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        if (themeOption == 0) {
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
        } else {
            g_object_set(settings, "gtk-application-prefer-dark-theme", themeOption == 2 ? TRUE : FALSE, nullptr);
        }
    }

    bool hasVisibleWindows() const override {
        GList* windows = gtk_window_list_toplevels();
        bool visible = false;
        for (GList* w = windows; w; w = w->next) visible = visible || gtk_widget_get_visible(GTK_WIDGET(w->data));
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
    GtkSettings* settings_ = nullptr;
    gulong themeHandler_ = 0;
};

// The menu-bar icon until the indicator is part of the build: nothing is shown, the
// panel is placed at the top-right corner, and the log says so once.
class PendingStatusItem final : public services::StatusBarItemController, public webui::StatusBarItemController {
public:
    runtime::Task<void> updateStatusBarIcon() override {
        logOnce("Menu-bar icon: not part of this build yet");
        co_return;
    }
    runtime::Task<void> updateTrayIconVisibilityBySetting() override { co_return; }
    void refreshStatusItem() override { logOnce("Menu-bar icon: not part of this build yet"); }
    void updateTrayIconVisibility(bool) override {}
    void statusItemFrame(std::function<void(webui::Rect)> completion) override {
        const auto screens = webui::GdkScreenProvider().screenFrames();
        completion(screens.empty() ? webui::Rect{} : webui::fallbackStatusItemFrame(screens.front(), 24));
    }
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
        if (tray_) tray_->showTrayWindow();
        co_return;
    }

private:
    webui::WebViewAppsControllerImpl& apps() const {
        if (!apps_) throw std::logic_error("the window controller is not made yet");
        return *apps_;
    }
    runtime::Executor main_;
    std::shared_ptr<webui::WebViewAppsControllerImpl> apps_;
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
};

class TrayOverController final : public TrayWindow {
public:
    explicit TrayOverController(std::shared_ptr<webui::WebViewTrayWindowController> tray) : tray_(std::move(tray)) {}
    void showTrayWindow() override { tray_->showTrayWindow(); }

private:
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
};

class GtkFrontend final : public Frontend {
public:
    explicit GtkFrontend(std::filesystem::path bundle)
        : applicationShell_(std::make_shared<gtk::GtkApplicationShell>()),
          windows_(std::make_shared<ControllerWindows>(loop_.executor())) {
        UIUtils::installShell(applicationShell_);
        shell_ = std::make_shared<GtkDelegateShell>(bundle, applicationShell_, loop_);
        bundle_ = std::move(bundle);
    }

    runtime::MainExecutor& loop() override { return loop_; }
    std::shared_ptr<DelegateShell> shell() override { return shell_; }
    std::shared_ptr<DelegateWindows> windows() override { return windows_; }
    std::shared_ptr<services::AppWindows> appWindows() override { return windows_; }
    std::shared_ptr<services::StatusBarItemController> statusBar() override { return statusItem_; }
    std::shared_ptr<AppAlertPresenter> alerts() override { return alerts_; }
    std::shared_ptr<services::FilePanelPresenting> filePanel() override { return filePanel_; }
    bool systemIsDark() const override { return UIUtils::isDarkMode(); }

    void attach(services::WebUIServices& services, ServiceLocator& locator) override {
        locator_ = &locator;
        auto env = std::make_shared<webui::WebAppHostFactoryEnvironment>();
        const auto folder = bundle_ / "share" / "tessiva" / "WebUI";
        env->host.context = webkit_web_context_get_default();
        env->host.webUIFolder = folder;
        env->host.verifier = std::make_shared<webui::WebUIIntegrityVerifier>(
            folder, webui::WebUIIntegrityVerifier::makeTeamRequirement(TeamKeyStore::installed(), kTeamIdentifier));
        webui::WKWebViewFailurePresenter::Actions actions;
        actions.presentAlert = [alerts = alerts_](const AppAlertSpec& alert) { return alerts->runModal(alert); };
        actions.restartApp = [lifecycle = locator.appLifecycleService()] { lifecycle->restart(); };
        actions.terminateApp = [lifecycle = locator.appLifecycleService()] { lifecycle->quit(); };
        actions.reportIssue = [] { logOnce("Issue reports: not part of this build yet"); };
        env->host.presenter = std::make_shared<webui::WKWebViewFailurePresenter>(std::move(actions));
        env->host.linkOpener = std::make_shared<webui::DefaultAppLinkOpener>();
        env->host.application = std::make_shared<webui::GtkHostApplication>(applicationShell_);
        env->host.clock = runtime::Clock::system();
        env->services = [&services](std::string_view name) -> std::shared_ptr<webui::WKWebViewServiceHandler> {
            return services.byName(name);
        };
        const auto builders = applicationMessageBuilders([] { return UIUtils::isDarkMode(); });
        env->visibility.effectiveTheme = [builders, settings = locator.userSettingsManager()] {
            return builders.effectiveTheme(services::normalizedTheme(settings->themeOption()));
        };
        env->visibility.mainQueue = queue_;
        env->visibility.trayHidden = [this] {
            if (tray_) tray_->restoreTrayIconVisibility();
        };
        apps_ = webui::WebViewAppsControllerImpl::make({webui::webAppHostFactory(env), 15.0,
                                                        webui::userRulesWindowClosedPush(webui::WKWebViewAppLocator::shared()),
                                                        runtime::Clock::system(), queue_});
        windows_->setController(apps_);

        webui::WebViewCallbackCoordinator::Dependencies d;
        d.eventBus = locator.eventBus();
        d.builders = builders;
        d.assembleURLFilterState = [assembler = locator.urlFilterStateAssembler()] { return assembler->uiState(); };
        coordinator_ = std::make_unique<webui::WebViewCallbackCoordinator>(std::move(d));
    }

    std::shared_ptr<TrayWindow> makeTrayWindowController() override {
        tray_ = webui::WebViewTrayWindowController::make({apps_, statusItem_, locator_->userSettingsManager(),
                                                          std::make_shared<webui::GdkScreenProvider>(),
                                                          runtime::Clock::system(), queue_});
        windows_->setTray(tray_);
        return std::make_shared<TrayOverController>(tray_);
    }

    void observeWake(std::function<void()> systemDidWake, std::function<void()> screensDidWake) override {
        wake_ = std::make_unique<gtk::WakeNotifications>(std::move(systemDidWake), std::move(screensDidWake));
    }

    void detach() override {
        wake_.reset();
        coordinator_.reset();
        windows_->setTray(nullptr);
        windows_->setController(nullptr);
        tray_.reset();
        apps_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

private:
    gtk::GLibMainLoop loop_;
    std::filesystem::path bundle_;
    std::shared_ptr<gtk::GtkApplicationShell> applicationShell_;
    std::shared_ptr<GtkDelegateShell> shell_;
    std::shared_ptr<ControllerWindows> windows_;
    std::shared_ptr<PendingStatusItem> statusItem_ = std::make_shared<PendingStatusItem>();
    std::shared_ptr<webui::GtkAppAlertPresenter> alerts_ = std::make_shared<webui::GtkAppAlertPresenter>();
    std::shared_ptr<services::FilePanelPresenting> filePanel_ =
        std::make_shared<services::PlatformFilePanelPresenter>(std::make_shared<platform::GtkFilePanel>());
    std::shared_ptr<webui::GLibMainQueue> queue_ = std::make_shared<webui::GLibMainQueue>();
    ServiceLocator* locator_ = nullptr;
    std::shared_ptr<webui::WebViewAppsControllerImpl> apps_;
    std::shared_ptr<webui::WebViewTrayWindowController> tray_;
    std::unique_ptr<webui::WebViewCallbackCoordinator> coordinator_;
    std::unique_ptr<gtk::WakeNotifications> wake_;
};

}  // namespace

std::unique_ptr<Frontend> makeGtkFrontend(const std::filesystem::path& bundle) {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    if (!gtk::hasUsableMonitor(gdk_display_get_default())) {
        LogInfo("A display server is there without a usable monitor: the start-up waits for one");
    }
    return std::make_unique<GtkFrontend>(bundle);
}

}  // namespace tessiva::app
