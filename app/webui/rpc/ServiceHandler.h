#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessiva::webui {

// Takes the reply's encoding; may be called from any thread, any number of times.
using ReplyBytes = std::function<void(std::string bytes)>;

// What the bridge hands an accepted request to.
class WKWebViewServiceHandler {
public:
    virtual ~WKWebViewServiceHandler() = default;
    // `method` is the part after the dot, `bytes` the decoded request.
    virtual void handleRequest(std::string_view method, std::string_view bytes, ReplyBytes reply) = 0;
};

// The base of every generated service stub.
class WebViewBridge : public WKWebViewServiceHandler {
public:
    virtual std::string_view serviceName() const { return {}; }
    // Reached only by a stub that does not dispatch: logs and answers empty bytes.
    void handleRequest(std::string_view method, std::string_view bytes, ReplyBytes reply) override;
};

}  // namespace tessiva::webui
