#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "app/webui/rpc/MessageCodec.h"

namespace tessiva::webui {

class WKWebViewBridge;

// The base of every callback service: holds, weakly, the bridge of the one page its
// pushes go to. Attached on the main thread, read by pushes from any thread.
class WebViewCallbackBridge {
public:
    virtual ~WebViewCallbackBridge() = default;

    std::shared_ptr<WKWebViewBridge> bridge() const;
    virtual void attach(const std::shared_ptr<WKWebViewBridge>& bridge);

protected:
    // Encodes the message and pushes it under `method` ("Service.Method"), or drops it
    // with a log line when no page is attached or the message cannot be encoded.
    void pushMessage(std::string_view method, const Message& message) const;

private:
    mutable std::mutex lock_;
    std::weak_ptr<WKWebViewBridge> bridge_;
};

}  // namespace tessiva::webui
