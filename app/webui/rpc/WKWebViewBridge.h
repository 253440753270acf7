#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/webui/rpc/ScriptPorts.h"
#include "app/webui/rpc/ServiceHandler.h"
#include "platform/runtime/Clock.h"

namespace tessiva::webui {

// The one path between a page's script and the native RPC services, one per web view.
// A page posts "rpc" {id, method, bytes}; the bridge checks it, hands it to the handler
// registered under the service name, and answers with window.__resolveRpc or
// window.__rejectRpc. Pushes go to window.__dispatchCallback, held back while the page
// is not ready. The receive path and every page call run on the main thread; replies
// and pushes may come from any thread.
class WKWebViewBridge : public std::enable_shared_from_this<WKWebViewBridge> {
public:
    static constexpr size_t kMaxRequestBytes = 4'194'304;    // 4 MiB
    static constexpr size_t kMaxRequestText = 5'592'408;     // its base64 length
    static constexpr size_t kMaxMethodCharacters = 4096;

    struct InstructionBodies {
        static constexpr std::string_view resolveRpc = "window.__resolveRpc(id, bytes)";
        static constexpr std::string_view rejectRpc = "window.__rejectRpc(id, message, reason)";
        static constexpr std::string_view dispatchCallback = "window.__dispatchCallback(method, bytes)";
    };

    using TimeoutCallback = std::function<void(const std::string& method, double elapsedSeconds)>;

    static std::shared_ptr<WKWebViewBridge> make(std::shared_ptr<WebViewAsyncInvoking> webView,
                                                 std::shared_ptr<MainQueue> mainQueue,
                                                 std::shared_ptr<runtime::Clock> clock);

    // Main thread, while the host is built.
    void registerService(std::shared_ptr<WKWebViewServiceHandler> handler, const std::string& service);
    // The only methods of `service` this page may call; an empty set forbids them all.
    void setRestrictedMethods(std::set<std::string, std::less<>> methods, const std::string& service);

    void setEvaluateJsTimeoutSeconds(double seconds) { evaluateJsTimeoutSeconds_ = seconds; }
    double evaluateJsTimeoutSeconds() const { return evaluateJsTimeoutSeconds_; }
    void setOnJavaScriptTimeout(TimeoutCallback callback) { onJavaScriptTimeout_ = std::move(callback); }
    void setOnJavaScriptSuccess(std::function<void()> callback) { onJavaScriptSuccess_ = std::move(callback); }

    void markPageNotReady();
    void markPageReady();

    // Any thread. `method` is the callback service and method joined by a dot.
    void push(std::string bytes, std::string method);

    // A timed page call (pushes): reports a time-out after evaluateJsTimeoutSeconds.
    void invokeJavaScript(std::string body, ScriptValue::Dictionary arguments, std::string method);

    // The web view's entry for each script message; main thread.
    void didReceive(const ScriptMessageHandling& message);

private:
    WKWebViewBridge(std::shared_ptr<WebViewAsyncInvoking> webView, std::shared_ptr<MainQueue> mainQueue,
                    std::shared_ptr<runtime::Clock> clock);

    enum class BytesClass { accepted, malformed, oversized };
    struct ClassifiedBytes {
        BytesClass kind = BytesClass::malformed;
        std::string data;
    };
    static ClassifiedBytes classifyBytes(const ScriptValue* value);
    static std::optional<int64_t> readId(const ScriptValue* value);

    void route(int64_t id, std::string_view methodText, std::string bytes);
    void handleMalformed(const ScriptValue::Dictionary& body, BytesClass bytesClass);
    void reject(int64_t id, const std::string& message, std::string_view reason);
    void resolve(int64_t id, std::string_view bytes);
    // Resolve and reject: no time limit; made on the main thread.
    void invokeUntimed(std::string_view body, ScriptValue::Dictionary arguments);

    const std::shared_ptr<WebViewAsyncInvoking> webView_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const std::shared_ptr<runtime::Clock> clock_;
    std::map<std::string, std::shared_ptr<WKWebViewServiceHandler>, std::less<>> services_;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> restrictedMethods_;
    double evaluateJsTimeoutSeconds_ = 30.0;
    TimeoutCallback onJavaScriptTimeout_;
    std::function<void()> onJavaScriptSuccess_;

    std::mutex pushGateLock_;
    bool isPageReady_ = true;
    std::vector<std::pair<std::string, std::string>> pendingPushes_;
};

}  // namespace tessiva::webui
