/*
 * Carries a callback message to the page's bridge: the bridge is looked up, the message encoded,
 * and the bytes handed over under the method name. The lock covers only the weak pointer, so
 * encoding, logging and the push itself run without it.
 */
#include "app/webui/rpc/WebViewCallbackBridge.h"

#include "app/webui/rpc/BridgeLog.h"
#include "app/webui/rpc/WKWebViewBridge.h"

namespace tessiva::webui {

std::shared_ptr<WKWebViewBridge> WebViewCallbackBridge::bridge() const {
    std::lock_guard guard(lock_);
    return bridge_.lock();
}

void WebViewCallbackBridge::attach(const std::shared_ptr<WKWebViewBridge>& bridge) {
    bool replaced = false;
    {
        std::lock_guard guard(lock_);
        auto current = bridge_.lock();
        // Attaching the same bridge again, or a new one after the old has expired, does not count
        // as a replacement and logs nothing.
        replaced = current && current != bridge;
        bridge_ = bridge;
    }
    if (replaced) {
        BridgeLog::info("Replacing already-attached bridge; callbacks from the previous page are no longer delivered");
    }
}

void WebViewCallbackBridge::pushMessage(std::string_view method, const Message& message) const {
    // This shared pointer keeps the bridge alive until the push returns, even if its owner lets go
    // meanwhile.
    auto target = bridge();
    if (!target) {
        BridgeLog::debug(std::string(method) + ": bridge is nil — callback dropped");
        return;
    }
    std::string bytes;
    if (auto error = encodeInto(message, bytes)) {
        BridgeLog::error(std::string(method) + ": failed to serialize: " + *error);
        return;
    }
    target->push(std::move(bytes), std::string(method));
}

}  // namespace tessiva::webui
