/*
 * Declares the object that runs one web page in its own window and the set of collaborators it is
 * built from. Setting up takes two steps: create receives the Parts, then configurePostInit
 * installs the script-message handlers. From then on show and hide drive the state, the web view
 * events report how the load went, and the window events may lead to hiding. teardown ends that
 * cycle, and the tests expect calls after it to have no effect.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/webui/host/channels/SideChannels.h"
#include "app/webui/host/core/HostPorts.h"
#include "app/webui/host/integrity/WebUIIntegrityVerifier.h"
#include "app/webui/host/policy/InterfaceRequestDenier.h"
#include "app/webui/host/policy/NavigationPolicy.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "platform/runtime/Clock.h"

namespace tessiva::webui {

// A first show goes from unloaded to loading, and the finished load gives shown, or hidden if hide
// came in between. A failed load gives error, while a refused bundle check leaves unloaded as it
// was. destroyed follows teardown.
enum class HostState { unloaded, loading, error, ready, shown, hidden, tearingDown, destroyed };
std::string_view stateName(HostState state);

// One running web application: its window, web view, bridge and side channels, with a
// small state machine of loading, showing and hiding. Main thread only.
class WKWebViewAppHost : public std::enable_shared_from_this<WKWebViewAppHost> {
public:
    struct Parts {
        ModuleId module = ModuleId::settings;
        std::shared_ptr<HostWindow> window;
        std::shared_ptr<HostWebView> webView;
        std::shared_ptr<WebViewAsyncInvoking> evaluator;  // the same web view
        std::shared_ptr<WKWebViewBridge> bridge;
        std::string entryURL;
        ModuleWindowConfiguration windowConfiguration;
        std::shared_ptr<WKWebViewFailurePresenting> failurePresenter;
        std::shared_ptr<const WebUIIntegrityVerifying> integrityVerifier;
        std::shared_ptr<NavigationPolicy> navigationPolicy;
        std::shared_ptr<HostApplication> application;
        std::shared_ptr<FrameStore> frames;
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<runtime::Clock> clock;
        std::shared_ptr<InterfaceRequestDenialLogging> denialLog;
        std::function<void(bool visible)> onVisibilityChange;
    };
    // The constructor is private so that each host is owned by a shared_ptr, which
    // enable_shared_from_this and weak references to the host need.
    static std::shared_ptr<WKWebViewAppHost> create(Parts parts);
    ~WKWebViewAppHost();

    // Installs the script-message handlers; the factory calls it once, right after
    // creating the host and marking the bridge not ready.
    void configurePostInit(std::shared_ptr<ExternalLinkGate> linkGate, std::shared_ptr<PasteboardWriting> pasteboard,
                           std::shared_ptr<PasteboardReading> pasteboardReader);

    void show();
    void hide();
    // Returns false when the bundle check refuses the load. The refusal is not final: a later call
    // checks again and may load.
    bool loadEntryIfNeeded();
    void teardown();

    // Web view events.
    void navigationFinished();
    void navigationFailed(const WebViewError& error);
    NavigationPolicy::Decision decidePolicy(const std::optional<std::string>& url, bool linkClicked = true);
    // The denier belongs to the host, so the reference must not be used after the host is gone.
    InterfaceRequestDenier& interfaceRequestDenier() { return *denier_; }
    // Window events.
    bool windowShouldClose();
    void windowDidBecomeMain();
    // A button press anywhere; `inApplication` for presses in this program's windows.
    void handleOutsideClick(double screenX, double screenY, bool inApplication);

    // Replaces the callback set before; there is room for one only.
    void setOnIdleActivity(std::function<void(ModuleId, bool)> callback) { onIdleActivity_ = std::move(callback); }

    HostState state() const { return state_; }
    ModuleId module() const { return parts_.module; }
    bool pendingVisibilityChange() const { return pendingVisibilityChange_; }

    // The names under which the page's messages arrive. The tests expect one handler for each of
    // the seven after configurePostInit and none after teardown.
    static constexpr const char* kHandlerNames[] = {"rpc",           "openLinkInBrowser", "systemClipboard",
                                                    "systemClipboardRead", "rpcTimeoutAlert", "jsRuntimeError",
                                                    "jsLog"};

private:
    explicit WKWebViewAppHost(Parts parts);
    void restoreAutosavedFrameIfNeeded();
    bool monitorsOutsideClicks() const { return parts_.module == ModuleId::tray; }

    Parts parts_;
    std::unique_ptr<InterfaceRequestDenier> denier_;
    std::shared_ptr<SystemActionsMessageHandler> systemActionsHandler_;
    std::shared_ptr<RpcTimeoutAlertMessageHandler> rpcTimeoutAlertHandler_;
    std::shared_ptr<JsRuntimeErrorMessageHandler> jsRuntimeErrorHandler_;
    std::shared_ptr<JsLogMessageHandler> jsLogHandler_;
    std::function<void(ModuleId, bool)> onIdleActivity_;
    bool hasRestoredAutosavedFrame_ = false;
    bool needsLoad_ = true;
    bool currentLoadFailed_ = false;
    bool pendingVisibilityChange_ = false;
    bool outsideClickMonitorInstalled_ = false;
    // Empty until there has been a show to measure the outside-click grace period from.
    std::optional<runtime::Clock::TimePoint> lastShownTime_;
    HostState state_ = HostState::unloaded;
};

}  // namespace tessiva::webui
