#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/webui/host/channels/TokenBucketLimiter.h"
#include "app/webui/host/presenter/FailurePresenter.h"
#include "app/webui/rpc/ScriptPorts.h"

namespace tessiva::webui {

class ExternalLinkGate;

// A page's own failures ("jsRuntimeError"): fatal errors reach the presenter at most
// once per 30 seconds, non-fatal reports ("csp-violation", "rpc-error") go to their
// own presenter operations; both are rate-limited.
class JsRuntimeErrorMessageHandler {
public:
    JsRuntimeErrorMessageHandler(std::shared_ptr<WKWebViewFailurePresenting> presenter,
                                 std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<TokenBucketLimiter> rateLimiter,
                                 std::shared_ptr<TokenBucketLimiter> nonFatalRateLimiter,
                                 TokenBucketLimiter::Now now = TokenBucketLimiter::uptimeSeconds);
    void didReceive(const ScriptMessageHandling& message);

    // "none", the two non-fatal kinds as they are, else "unknown(<length>)" counted up
    // to 128 with "+" beyond: a page's text never enters the line.
    static std::string kindDescription(const std::optional<std::string>& kind);

private:
    void routeIfAllowed(const std::string& message, const std::optional<std::string>& stack,
                        const std::optional<std::string>& kind);
    std::shared_ptr<WKWebViewFailurePresenting> presenter_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<TokenBucketLimiter> rateLimiter_;
    std::shared_ptr<TokenBucketLimiter> nonFatalRateLimiter_;
    TokenBucketLimiter::Now now_;
    std::optional<double> lastAlertAt_;
};

// Counts consecutive time-outs of the bridge's page calls and reports once per run when
// the count reaches the threshold. Main thread.
class RecurringRpcTimeoutMonitor {
public:
    explicit RecurringRpcTimeoutMonitor(int threshold = 3) : threshold_(threshold) {}
    void recordTimeout(const std::shared_ptr<WKWebViewFailurePresenting>& presenter, MainQueue& mainQueue);
    void reset();

private:
    int threshold_;
    int consecutiveTimeouts_ = 0;
    bool alertShownThisCycle_ = false;
};

// Counts the bridge's push time-outs in a new monitor and resets it on each success.
class WKWebViewBridge;
void monitorRecurringTimeouts(WKWebViewBridge& bridge, std::shared_ptr<WKWebViewFailurePresenting> presenter,
                              std::shared_ptr<MainQueue> mainQueue, int threshold = 3);

// The page's own count of timed-out calls ("rpcTimeoutAlert", 1...100), rate-limited and
// reported at most once per 30 seconds of the monotonic clock.
class RpcTimeoutAlertMessageHandler {
public:
    RpcTimeoutAlertMessageHandler(std::shared_ptr<WKWebViewFailurePresenting> presenter,
                                  std::shared_ptr<MainQueue> mainQueue,
                                  std::shared_ptr<TokenBucketLimiter> rateLimiter = nullptr,
                                  TokenBucketLimiter::Now now = TokenBucketLimiter::uptimeSeconds);
    void didReceive(const ScriptMessageHandling& message);

private:
    std::shared_ptr<WKWebViewFailurePresenting> presenter_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<TokenBucketLimiter> rateLimiter_;
    TokenBucketLimiter::Now now_;
    std::optional<double> lastAlertAt_;
};

enum class JsLogLevel { info, dbg, warn, error };
std::optional<JsLogLevel> jsLogLevelFromRaw(std::string_view raw);
std::string_view rawValue(JsLogLevel level);

// Page log lines ("jsLog"): one line per post, tagged with the module and level, cut to
// 4096 characters, rate-limited.
class JsLogMessageHandler {
public:
    using Route = std::function<void(JsLogLevel level, const std::string& tag, const std::string& text)>;
    JsLogMessageHandler(std::string module, std::shared_ptr<TokenBucketLimiter> rateLimiter, Route route);
    void didReceive(const ScriptMessageHandling& message);

    // The route the hosts use: the shared log at the page's level, page text escaped.
    static Route productLogRoute();

private:
    std::string module_;
    std::shared_ptr<TokenBucketLimiter> rateLimiter_;
    Route route_;
};

class PasteboardWriting {
public:
    virtual ~PasteboardWriting() = default;
    virtual void writeText(const std::string& text) = 0;
};
class PasteboardReading {
public:
    virtual ~PasteboardReading() = default;
    virtual std::optional<std::string> readText() = 0;
};

// "openLinkInBrowser", "systemClipboard" and "systemClipboardRead" (answered through
// window.__resolveSystemClipboardRead(id, text)); clipboard access is limited in size
// and rate.
class SystemActionsMessageHandler {
public:
    static constexpr std::size_t kMaxClipboardBytes = 1048576;
    SystemActionsMessageHandler(std::shared_ptr<ExternalLinkGate> gate, std::shared_ptr<PasteboardWriting> pasteboard,
                                std::shared_ptr<PasteboardReading> pasteboardReader,
                                std::shared_ptr<WebViewAsyncInvoking> webViewEvaluator,
                                std::shared_ptr<TokenBucketLimiter> clipboardLimiter);
    void didReceive(const ScriptMessageHandling& message);

private:
    void handleClipboardWrite(const ScriptMessageHandling& message);
    void handleClipboardRead(const ScriptMessageHandling& message);
    std::shared_ptr<ExternalLinkGate> gate_;
    std::shared_ptr<PasteboardWriting> pasteboard_;
    std::shared_ptr<PasteboardReading> pasteboardReader_;
    std::weak_ptr<WebViewAsyncInvoking> webViewEvaluator_;
    bool hasEvaluator_;
    std::shared_ptr<TokenBucketLimiter> clipboardLimiter_;
};

}  // namespace tessiva::webui
