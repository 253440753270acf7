#pragma once

#include <filesystem>
#include <memory>

#include "app/webui/host/core/WKWebViewAppHost.h"
#include "app/webui/host/gtk/GtkHostParts.h"
#include "app/webui/host/gtk/WebKitHostView.h"

namespace tessiva::webui {

// What every host of the process shares.
struct GtkHostEnvironment {
    WebKitWebContext* context = nullptr;  // the scheme is registered on it
    std::filesystem::path webUIFolder;
    std::shared_ptr<const WebUIIntegrityVerifying> verifier;
    std::shared_ptr<WKWebViewFailurePresenting> presenter;
    std::shared_ptr<LinkOpening> linkOpener;
    std::shared_ptr<HostApplication> application;
    std::shared_ptr<FrameStore> frames;  // the standard preferences domain when absent
    std::shared_ptr<runtime::Clock> clock;
    std::function<void(bool visible)> onVisibilityChange;
};

// A host built in the order the bridge's readiness relies on: parts, bridge marked not
// ready, handlers installed, time-out monitor wired. Services are registered on
// `host.bridge` by the caller.
struct GtkHost {
    std::shared_ptr<WKWebViewAppHost> host;
    std::shared_ptr<WebKitHostView> view;
    std::shared_ptr<GtkHostWindow> window;
    std::shared_ptr<WKWebViewBridge> bridge;
};
GtkHost makeGtkHost(ModuleId module, const GtkHostEnvironment& environment);

}  // namespace tessiva::webui
