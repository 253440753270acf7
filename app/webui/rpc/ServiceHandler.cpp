/*
 * Fallback for a stub that does not dispatch: it logs the escaped method name and still calls
 * `reply`, once, with empty bytes.
 */
#include "app/webui/rpc/ServiceHandler.h"

#include "app/webui/rpc/BridgeLog.h"
#include "app/webui/rpc/LogText.h"

namespace tessiva::webui {

void WebViewBridge::handleRequest(std::string_view method, std::string_view, ReplyBytes reply) {
    BridgeLog::error("WebViewBridge.handleRequest: base called for method \"" + escapedForLog(method) +
                     "\" — no override; replying empty");
    reply(std::string());
}

}  // namespace tessiva::webui
