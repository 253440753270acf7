/*
 * Builds a working host for one module: it checks that the page exists, creates the GTK and WebKit
 * parts, hands them to the host and then connects the view's and window's events back to it. The
 * order matters, because the events need a finished host and the bridge must be marked not ready
 * before the handlers are installed. The caller gets the host together with its view, window and
 * bridge.
 */
#include "app/webui/host/gtk/GtkHostFactory.h"

#include "app/webui/host/core/PreferencesFrameStore.h"
#include "app/webui/host/gtk/WebUISchemeHandler.h"

#include <cstdio>
#include <filesystem>

#include "shared/logger/Logger.h"
#include "shared/process/ProgramExit.h"

namespace tessiva::webui {

GtkHost makeGtkHost(ModuleId module, const GtkHostEnvironment& env) {
    // Without its page a window can only fail again on every restart: the installation
    // is broken, and the program stops saying which file is missing.
    const std::string page = std::string(rawValue(module)) + ".html";
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing too.
    if (!std::filesystem::is_regular_file(env.webUIFolder / page, ec)) {
        const std::string message = "WKWebViewAppHost: missing WebUI/" + page;
        LogError(message);
        std::fprintf(stderr, "tessiva: %s\n", message.c_str());
        exitKeepingStaticObjects(1);
    }
    // Registered before the view is created on the same context, so the scheme is known by the
    // time the entry page loads.
    WebUISchemeHandler::registerOn(env.context, env.webUIFolder);
    auto queue = std::make_shared<GLibMainQueue>();
    auto view = std::make_shared<WebKitHostView>(env.context);
    const auto configuration = ModuleWindowConfiguration::forModule(module);
    auto window = std::make_shared<GtkHostWindow>(configuration, view->widget());
    auto bridge = WKWebViewBridge::make(view, queue, env.clock);
    // One gate serves both the navigation policy and the host's message handlers, so links from
    // either path go through the same object.
    auto gate = std::make_shared<ExternalLinkGate>(env.linkOpener);
    const std::string entry = WebUISchemeHandler::entryURL(std::string(rawValue(module)) + ".html");

    WKWebViewAppHost::Parts parts;
    parts.module = module;
    parts.window = window;
    parts.webView = view;
    parts.evaluator = view;
    parts.bridge = bridge;
    parts.entryURL = entry;
    parts.windowConfiguration = configuration;
    parts.failurePresenter = env.presenter;
    parts.integrityVerifier = env.verifier;
    parts.navigationPolicy = std::make_shared<NavigationPolicy>(entry, gate);
    parts.application = env.application;
    parts.frames = env.frames ? env.frames : std::make_shared<PreferencesFrameStore>(platform::UserDefaults::standard());
    parts.mainQueue = queue;
    parts.clock = env.clock;
    parts.onVisibilityChange = env.onVisibilityChange;
    auto host = WKWebViewAppHost::create(std::move(parts));
    bridge->markPageNotReady();

    auto clipboard = std::make_shared<GtkClipboardText>();
    host->configurePostInit(gate, clipboard, clipboard);
    // The host owns the view and the window through its parts. Callbacks holding a strong
    // reference would close a cycle, and the host would never be destroyed.
    std::weak_ptr<WKWebViewAppHost> weak = host;
    view->setDelegate({
        [weak](const std::optional<std::string>& url, bool linkClicked) {
            auto h = weak.lock();
            // With the host gone, navigation is refused.
            return h && h->decidePolicy(url, linkClicked) == NavigationPolicy::Decision::allow;
        },
        [weak] {
            if (auto h = weak.lock()) h->navigationFinished();
        },
        [weak](const WebViewError& error) {
            if (auto h = weak.lock()) h->navigationFailed(error);
        },
        &host->interfaceRequestDenier(),
    });
    // A close request is granted once the host is gone, so an orphaned window does not stay open.
    // Loss of focus carries no click position, so -1, -1 is passed, with false because the click
    // was not in this program.
    window->setEvents({
        [weak] {
            auto h = weak.lock();
            return !h || h->windowShouldClose();
        },
        [weak] {
            if (auto h = weak.lock()) h->windowDidBecomeMain();
        },
        [weak, module] {
            // The panel losing the focus is a click in another application.
            if (auto h = weak.lock(); h && module == ModuleId::tray) h->handleOutsideClick(-1, -1, false);
        },
        [weak](double x, double y) {
            if (auto h = weak.lock()) h->handleOutsideClick(x, y, true);
        },
    });
    monitorRecurringTimeouts(*bridge, env.presenter, queue);
    return {host, view, window, bridge};
}

}  // namespace tessiva::webui
