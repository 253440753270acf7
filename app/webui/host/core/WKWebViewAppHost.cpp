/*
 * Runs the life of one module's window and web page as a state machine. show() starts the load
 * when one is needed; navigationFinished() or navigationFailed() then moves the host on to shown
 * or error, and hide() keeps the page for the next show. Visibility is reported once the page is
 * ready, so a show during loading is remembered in pendingVisibilityChange_. configurePostInit()
 * connects the page's message channels and belongs before the first show(). teardown() is final:
 * afterwards show() and hide() do nothing.
 */
#include "app/webui/host/core/WKWebViewAppHost.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

// A click 200 ms after show() is ignored, one at 350 ms counts.
constexpr auto kOutsideClickGrace = std::chrono::milliseconds(350);

}  // namespace

std::string_view stateName(HostState state) {
    switch (state) {
        case HostState::unloaded: return "unloaded";
        case HostState::loading: return "loading";
        case HostState::error: return "error";
        case HostState::ready: return "ready";
        case HostState::shown: return "shown";
        case HostState::hidden: return "hidden";
        case HostState::tearingDown: return "tearingDown";
        case HostState::destroyed: return "destroyed";
    }
    return "unknown";
}

std::shared_ptr<WKWebViewAppHost> WKWebViewAppHost::create(Parts parts) {
    return std::shared_ptr<WKWebViewAppHost>(new WKWebViewAppHost(std::move(parts)));
}

// The denier reads parts_ after the argument has been moved into it, so parts_ must be declared
// before denier_ in the class.
WKWebViewAppHost::WKWebViewAppHost(Parts parts)
    : parts_(std::move(parts)),
      denier_(std::make_unique<InterfaceRequestDenier>(
          parts_.denialLog ? parts_.denialLog : std::make_shared<LoggerInterfaceRequestDenialLog>())) {}

// Logs and does not call teardown(), which remains a separate step for the owner.
WKWebViewAppHost::~WKWebViewAppHost() { LogInfo(fmt::format("host.deinit module={}", rawValue(parts_.module))); }

// The host owns the handlers and the view's closures hold weak pointers, so the view does not keep
// them alive and a message that comes after their end is dropped. Every name registered here must
// also be in kHandlerNames, which teardown() uses to remove them.
void WKWebViewAppHost::configurePostInit(std::shared_ptr<ExternalLinkGate> linkGate,
                                         std::shared_ptr<PasteboardWriting> pasteboard,
                                         std::shared_ptr<PasteboardReading> pasteboardReader) {
    auto& view = *parts_.webView;
    // One handler serves the three names below, so clipboard writes and reads draw on the same two
    // tokens.
    systemActionsHandler_ = std::make_shared<SystemActionsMessageHandler>(
        std::move(linkGate), std::move(pasteboard), std::move(pasteboardReader), parts_.evaluator,
        std::make_shared<TokenBucketLimiter>(2, 2));
    std::weak_ptr<WKWebViewBridge> bridge = parts_.bridge;
    view.addScriptMessageHandler("rpc", [bridge](const ScriptMessageHandling& m) {
        if (auto b = bridge.lock()) b->didReceive(m);
    });
    for (const char* name : {"openLinkInBrowser", "systemClipboard", "systemClipboardRead"})
        view.addScriptMessageHandler(name, [h = std::weak_ptr(systemActionsHandler_)](const ScriptMessageHandling& m) {
            if (auto handler = h.lock()) handler->didReceive(m);
        });
    rpcTimeoutAlertHandler_ =
        std::make_shared<RpcTimeoutAlertMessageHandler>(parts_.failurePresenter, parts_.mainQueue);
    // Two separate buckets, so a flood of non-fatal reports cannot use up the tokens for fatal
    // errors.
    jsRuntimeErrorHandler_ = std::make_shared<JsRuntimeErrorMessageHandler>(
        parts_.failurePresenter, parts_.mainQueue, std::make_shared<TokenBucketLimiter>(60, 6),
        std::make_shared<TokenBucketLimiter>(60, 6));
    view.addScriptMessageHandler("rpcTimeoutAlert", [h = std::weak_ptr(rpcTimeoutAlertHandler_)](const auto& m) {
        if (auto handler = h.lock()) handler->didReceive(m);
    });
    view.addScriptMessageHandler("jsRuntimeError", [h = std::weak_ptr(jsRuntimeErrorHandler_)](const auto& m) {
        if (auto handler = h.lock()) handler->didReceive(m);
    });
    jsLogHandler_ = std::make_shared<JsLogMessageHandler>(std::string(rawValue(parts_.module)), nullptr,
                                                          JsLogMessageHandler::productLogRoute());
    view.addScriptMessageHandler("jsLog", [h = std::weak_ptr(jsLogHandler_)](const auto& m) {
        if (auto handler = h.lock()) handler->didReceive(m);
    });
}

// Returns true when the page is loaded or its load has begun, and false when the host is ending or
// the bundle check failed; show() then leaves the window closed.
bool WKWebViewAppHost::loadEntryIfNeeded() {
    if (state_ == HostState::tearingDown || state_ == HostState::destroyed) return false;
    // A load is needed before the first one and after a failed one, even when the host
    // was hidden since: otherwise a failed page stays blank for the host's life.
    if (!needsLoad_) return true;
    // A failure leaves needsLoad_ set, so the next show() checks the bundle again.
    if (!parts_.integrityVerifier->verifyWebUIBundle()) {
        LogError(fmt::format("WebUI bundle integrity check failed; refusing to load module={}", rawValue(parts_.module)));
        parts_.mainQueue->async([presenter = parts_.failurePresenter] { presenter->handleBundleIntegrityFailure(); });
        return false;
    }
    // State and flags are set before loadEntry() so that a failure reported from within that call
    // finds the loading state and its own changes are not overwritten.
    state_ = HostState::loading;
    needsLoad_ = false;
    currentLoadFailed_ = false;
    parts_.webView->loadEntry(parts_.entryURL);
    return true;
}

void WKWebViewAppHost::show() {
    if (state_ == HostState::tearingDown || state_ == HostState::destroyed) return;
    if (!loadEntryIfNeeded()) return;
    LogInfo(fmt::format("host.show module={} state={}", rawValue(parts_.module), stateName(state_)));
    lastShownTime_ = parts_.clock->now();
    if (parts_.windowConfiguration.windowKind == WindowKind::window)
        parts_.application->windowWillBeVisible(parts_.window->shellWindow());
    else
        parts_.application->activate();
    // Comes before present() so that the window appears at its saved place instead of jumping
    // there.
    restoreAutosavedFrameIfNeeded();
    parts_.window->present();
    // While loading, the report waits for navigationFinished(). A host already shown takes neither
    // branch: its window is presented again without a second visibility report.
    if (state_ == HostState::loading) {
        pendingVisibilityChange_ = true;
    } else if (state_ == HostState::hidden || state_ == HostState::ready) {
        state_ = HostState::shown;
        if (parts_.onVisibilityChange) parts_.onVisibilityChange(true);
    }
    outsideClickMonitorInstalled_ = monitorsOutsideClicks();
    if (onIdleActivity_) onIdleActivity_(parts_.module, true);
}

void WKWebViewAppHost::hide() {
    if (state_ == HostState::tearingDown || state_ == HostState::destroyed) return;
    LogInfo(fmt::format("host.hide module={} state={}", rawValue(parts_.module), stateName(state_)));
    outsideClickMonitorInstalled_ = false;
    parts_.window->orderOut();
    state_ = HostState::hidden;
    if (parts_.windowConfiguration.windowKind == WindowKind::window)
        parts_.application->removeWindow(parts_.window->shellWindow());
    // Without this, a load that finishes after the hide would mark the host as shown and report it
    // visible.
    pendingVisibilityChange_ = false;
    if (parts_.onVisibilityChange) parts_.onVisibilityChange(false);
    if (onIdleActivity_) onIdleActivity_(parts_.module, false);
}

// After a first show() the host goes from loading to ready and at once on to shown, with the
// bridge marked ready before the visibility callback runs. If it was hidden meanwhile, the page
// becomes ready but the host stays hidden.
void WKWebViewAppHost::navigationFinished() {
    // WebKit reports a failed load as finished too; that page is not ready.
    if (currentLoadFailed_) return;
    parts_.bridge->markPageReady();
    if (state_ == HostState::loading) state_ = HostState::ready;
    if (pendingVisibilityChange_) {
        pendingVisibilityChange_ = false;
        state_ = HostState::shown;
        if (parts_.onVisibilityChange) parts_.onVisibilityChange(true);
    }
}

void WKWebViewAppHost::navigationFailed(const WebViewError& error) {
    // Hidden counts too because a load goes on after hide(). In ready or shown a failure is
    // ignored and the present page stays.
    if (state_ != HostState::loading && state_ != HostState::hidden) return;
    currentLoadFailed_ = true;
    needsLoad_ = true;
    pendingVisibilityChange_ = false;
    state_ = HostState::error;
    // The task captures the presenter, the name and the error but not the host, so it can run
    // after the host is gone.
    parts_.mainQueue->async([presenter = parts_.failurePresenter, module = std::string(rawValue(parts_.module)),
                             error] { presenter->handleLoadFailure(module, error); });
}

NavigationPolicy::Decision WKWebViewAppHost::decidePolicy(const std::optional<std::string>& url, bool linkClicked) {
    return parts_.navigationPolicy->decide(url, linkClicked);
}

// Refuses the close while the host is alive: the window is hidden and its page kept. The userrules
// page is asked first through its own function, but just when ready or shown, since a loading or
// failed page could not answer.
bool WKWebViewAppHost::windowShouldClose() {
    if (state_ == HostState::tearingDown || state_ == HostState::destroyed) return true;
    if (parts_.module == ModuleId::userrules && (state_ == HostState::ready || state_ == HostState::shown)) {
        parts_.webView->evaluateScript("window.__closeRequested && window.__closeRequested()");
        return false;
    }
    hide();
    return false;
}

// Repeats the visible report with no change of state, so the callback must accept true several
// times in a row.
void WKWebViewAppHost::windowDidBecomeMain() {
    if (parts_.module == ModuleId::settings && state_ == HostState::shown && parts_.onVisibilityChange)
        parts_.onVisibilityChange(true);
}

void WKWebViewAppHost::handleOutsideClick(double x, double y, bool inApplication) {
    if (!outsideClickMonitorInstalled_ || state_ != HostState::shown) return;
    if (lastShownTime_ && parts_.clock->now() - *lastShownTime_ < kOutsideClickGrace) return;
    if (inApplication) {
        if (parts_.window->frame().contains(x, y)) return;
        // Spares clicks in the strip at the top of the screen: with a screen at y = 0 and a
        // thickness of 24, a click at y = 10 leaves the window open. A point on no known screen
        // counts as outside.
        if (auto screen = parts_.application->screenContaining(x, y);
            screen && y < screen->y + parts_.application->statusBarThickness())
            return;
        LogDebug("host.outsideClick local — hiding tray");
    } else {
        LogDebug("host.outsideClick global — hiding tray");
    }
    hide();
}

void WKWebViewAppHost::restoreAutosavedFrameIfNeeded() {
    const auto& key = parts_.windowConfiguration.frameAutosaveKey;
    if (hasRestoredAutosavedFrame_ || !key || !parts_.frames) return;
    // Set before loading, so the frame is tried once per host, even if nothing was saved; later
    // shows keep the place where the user moved the window.
    hasRestoredAutosavedFrame_ = true;
    auto saved = parts_.frames->load(*key);
    if (saved) parts_.window->setFrame(*saved);
    LogDebug(fmt::format("host frame restore key={} restored={}", *key, saved ? "true" : "false"));
}

void WKWebViewAppHost::teardown() {
    if (state_ == HostState::destroyed) return;
    // Set first so that calls coming back during the steps below meet an ending host: hide()
    // returns, navigationFailed() ignores the stopped load, and windowShouldClose() lets close()
    // through.
    state_ = HostState::tearingDown;
    outsideClickMonitorInstalled_ = false;
    for (const char* name : kHandlerNames) parts_.webView->removeScriptMessageHandler(name);
    onIdleActivity_ = nullptr;
    parts_.window->orderOut();
    if (parts_.windowConfiguration.windowKind == WindowKind::window)
        parts_.application->removeWindow(parts_.window->shellWindow());
    parts_.webView->stopLoading();
    // The frame has to be read before close(), while the window still has one; a failed save is
    // logged and does not stop the teardown.
    if (const auto& key = parts_.windowConfiguration.frameAutosaveKey; key && parts_.frames) {
        if (!parts_.frames->save(*key, parts_.window->frame()))
            LogWarn("Can't set frame autosave name: " + *key);
    }
    parts_.webView->detach();
    parts_.window->close();
    state_ = HostState::destroyed;
}

}  // namespace tessiva::webui
