/*
 * Takes what a web page posts beside its RPC calls and passes it on within limits: failures to the
 * presenter, log lines to a route, link and clipboard requests to native ports. A handler reads
 * the body as a ScriptValue, asks its rate limiter for a token where it has one, and then acts.
 * Alerts for fatal errors and time-outs must also keep a minimum gap. Presenter calls are queued
 * on the main queue with their own copy of what they need. Apart from the page's posts, a monitor
 * counts time-outs the bridge itself reports.
 */
#include "app/webui/host/channels/SideChannels.h"

#include "app/webui/rpc/WKWebViewBridge.h"

#include <fmt/format.h>

#include "app/webui/host/policy/NavigationPolicy.h"
#include "app/webui/rpc/LogText.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

// Used by two handlers, but each measures it from its own last alert, so one kind of alert does
// not hold back the other.
constexpr double kAlertThrottleSeconds = 30.0;

// A body that is no dictionary and a key that is absent both give null, so callers need one check.
// The pointer leads into `body` and is good only as long as that is.
const ScriptValue* member(const ScriptValue& body, std::string_view key) {
    const auto* dictionary = body.asDictionary();
    if (!dictionary) return nullptr;
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

// A value of another type counts as missing: {"message": 5} gives nullopt, and the caller's
// fallback applies.
std::optional<std::string> stringMember(const ScriptValue& body, std::string_view key) {
    const ScriptValue* value = member(body, key);
    if (value && value->asString()) return *value->asString();
    return std::nullopt;
}

// Characters as code points, counted up to `cap` + 1.
std::size_t codePointsUpTo(std::string_view text, std::size_t cap) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // In UTF-8 the bytes after a character's first have the form 10xxxxxx and are not counted,
        // so the two bytes C3 A9 count as one. Stopping just past the cap bounds the work for a
        // very long text.
        if ((c & 0xC0) != 0x80 && ++count > cap) break;
    }
    return count;
}

// Every null argument gets a new limiter, so two defaults in one handler do not draw on the same
// tokens.
std::shared_ptr<TokenBucketLimiter> orDefault(std::shared_ptr<TokenBucketLimiter> limiter) {
    return limiter ? std::move(limiter) : std::make_shared<TokenBucketLimiter>(60, 6);
}

}  // namespace

// ---- Runtime errors ----

JsRuntimeErrorMessageHandler::JsRuntimeErrorMessageHandler(std::shared_ptr<WKWebViewFailurePresenting> presenter,
                                                           std::shared_ptr<MainQueue> mainQueue,
                                                           std::shared_ptr<TokenBucketLimiter> rateLimiter,
                                                           std::shared_ptr<TokenBucketLimiter> nonFatalRateLimiter,
                                                           TokenBucketLimiter::Now now)
    : presenter_(std::move(presenter)), mainQueue_(std::move(mainQueue)), rateLimiter_(orDefault(std::move(rateLimiter))),
      nonFatalRateLimiter_(orDefault(std::move(nonFatalRateLimiter))), now_(std::move(now)) {}

std::string JsRuntimeErrorMessageHandler::kindDescription(const std::optional<std::string>& kind) {
    if (!kind) return "none";
    if (*kind == "csp-violation" || *kind == "rpc-error") return *kind;
    // Counting one past the cap tells a full 128 from more: "abc" gives "unknown(3)", 128
    // characters "unknown(128)" and 129 "unknown(128+)".
    const std::size_t count = codePointsUpTo(*kind, 128);
    return count > 128 ? "unknown(128+)" : fmt::format("unknown({})", count);
}

void JsRuntimeErrorMessageHandler::didReceive(const ScriptMessageHandling& message) {
    if (!message.isMainFrame()) {
        LogError("jsRuntimeError: ignoring message from non-main frame");
        return;
    }
    const ScriptValue& body = message.body();
    if (!body.asDictionary()) {
        LogError("jsRuntimeError: malformed body " + std::string(body.typeName()));
        return;
    }
    // A missing message gets a fixed text, while a missing stack or kind stays absent and is
    // logged as such. Without a kind the post is treated as fatal.
    routeIfAllowed(stringMember(body, "message").value_or("Unknown JS runtime error"), stringMember(body, "stack"),
                   stringMember(body, "kind"));
}

void JsRuntimeErrorMessageHandler::routeIfAllowed(const std::string& message, const std::optional<std::string>& stack,
                                                  const std::optional<std::string>& kind) {
    // The log line says whether there was a stack but holds neither it nor the message; those go
    // to the presenter alone.
    const std::string line =
        "jsRuntimeError: kind=" + kindDescription(kind) + " stack present=" + (stack ? "yes" : "no");
    // Non-fatal kinds have a limiter of their own and skip the alert gap. Every decision in this
    // branch returns, so such a post cannot reach the fatal path below or move lastAlertAt_.
    if (kind && (*kind == "csp-violation" || *kind == "rpc-error")) {
        switch (nonFatalRateLimiter_->acquire()) {
            case TokenBucketLimiter::Decision::allowed: {
                LogInfo(line);
                const bool csp = *kind == "csp-violation";
                // Captured by value because the closure runs later, when the referenced strings,
                // and perhaps this handler, are gone.
                mainQueue_->async([presenter = presenter_, csp, message, stack] {
                    if (csp)
                        presenter->handleCSPViolation(message, stack);
                    else
                        presenter->handleRPCError(message, stack);
                });
                return;
            }
            case TokenBucketLimiter::Decision::refusedWithReport:
                LogDebug("jsRuntimeError: non-fatal post rate limited — dropping");
                return;
            case TokenBucketLimiter::Decision::refusedSilently: return;
        }
    }
    // The token is taken before the alert gap is checked, so a post that the gap then drops has
    // still used one.
    switch (rateLimiter_->acquire()) {
        case TokenBucketLimiter::Decision::refusedWithReport: LogDebug("jsRuntimeError: rate limited — dropping"); return;
        case TokenBucketLimiter::Decision::refusedSilently: return;
        case TokenBucketLimiter::Decision::allowed: break;
    }
    const double t = now_();
    // With an alert at 100 s, a post at 129.9 is dropped and one at 130 passes. A dropped post
    // does not move lastAlertAt_, so a steady stream cannot put off the next alert for good. The
    // first post finds no time stored and passes.
    if (lastAlertAt_ && t - *lastAlertAt_ < kAlertThrottleSeconds) {
        LogDebug("jsRuntimeError: alert throttled (recent alert)");
        return;
    }
    // Set before the alert is queued, so a second post that comes before the queue runs is already
    // held back.
    lastAlertAt_ = t;
    LogError(line);
    mainQueue_->async([presenter = presenter_, message, stack] { presenter->handleJSRuntimeError(message, stack); });
}

// ---- RPC time-outs ----

void RecurringRpcTimeoutMonitor::recordTimeout(const std::shared_ptr<WKWebViewFailurePresenting>& presenter,
                                               MainQueue& mainQueue) {
    // With a threshold of 3 the first two time-outs only count, the third reports, and later ones
    // are stopped by the flag until reset().
    ++consecutiveTimeouts_;
    if (consecutiveTimeouts_ < threshold_ || alertShownThisCycle_) return;
    alertShownThisCycle_ = true;
    mainQueue.async([presenter] { presenter->handleRecurringRpcTimeout(); });
}

// Both fields have to go back: the count so that a new run needs the full threshold again, the
// flag so that this run can report at all.
void RecurringRpcTimeoutMonitor::reset() {
    consecutiveTimeouts_ = 0;
    alertShownThisCycle_ = false;
}

void monitorRecurringTimeouts(WKWebViewBridge& bridge, std::shared_ptr<WKWebViewFailurePresenting> presenter,
                              std::shared_ptr<MainQueue> mainQueue, int threshold) {
    auto monitor = std::make_shared<RecurringRpcTimeoutMonitor>(threshold);
    // The two callbacks own the monitor together, so it needs no other owner and lives as long as
    // the bridge keeps either of them.
    bridge.setOnJavaScriptTimeout([monitor, presenter = std::move(presenter), queue = std::move(mainQueue)](
                                      const std::string&, double) { monitor->recordTimeout(presenter, *queue); });
    bridge.setOnJavaScriptSuccess([monitor] { monitor->reset(); });
}

// A null limiter, the header's default, is replaced by a new one through orDefault.
RpcTimeoutAlertMessageHandler::RpcTimeoutAlertMessageHandler(std::shared_ptr<WKWebViewFailurePresenting> presenter,
                                                             std::shared_ptr<MainQueue> mainQueue,
                                                             std::shared_ptr<TokenBucketLimiter> rateLimiter,
                                                             TokenBucketLimiter::Now now)
    : presenter_(std::move(presenter)), mainQueue_(std::move(mainQueue)), rateLimiter_(orDefault(std::move(rateLimiter))),
      now_(std::move(now)) {}

void RpcTimeoutAlertMessageHandler::didReceive(const ScriptMessageHandling& message) {
    const auto count = wholeNumberOf(member(message.body(), "count"));
    // Both ends are allowed: 1 and 100 pass, 0 and 101 do not. Checking before the limiter means a
    // malformed post uses no token.
    if (!count || *count < 1 || *count > 100) {
        LogError("rpcTimeoutAlert: malformed count, body type " + std::string(message.body().typeName()));
        return;
    }
    switch (rateLimiter_->acquire()) {
        case TokenBucketLimiter::Decision::refusedWithReport: LogDebug("rpcTimeoutAlert: rate limited — dropping"); return;
        case TokenBucketLimiter::Decision::refusedSilently: return;
        case TokenBucketLimiter::Decision::allowed: break;
    }
    const double t = now_();
    // Same gap rule as for fatal errors, against this handler's own last alert.
    if (lastAlertAt_ && t - *lastAlertAt_ < kAlertThrottleSeconds) {
        LogDebug("rpcTimeoutAlert: alert throttled (recent alert)");
        return;
    }
    lastAlertAt_ = t;
    LogError(fmt::format("rpcTimeoutAlert: count={}", *count));
    // The count goes to the log only; the presenter gets the same call as from the recurring
    // time-out monitor.
    mainQueue_->async([presenter = presenter_] { presenter->handleRecurringRpcTimeout(); });
}

// ---- Page log ----

std::optional<JsLogLevel> jsLogLevelFromRaw(std::string_view raw) {
    // Searches through rawValue, so the names are written in one place, and the match is exact:
    // "Info" gives nullopt. A new level has to be added to this list too, or it will not be
    // recognised.
    for (JsLogLevel level : {JsLogLevel::info, JsLogLevel::dbg, JsLogLevel::warn, JsLogLevel::error})
        if (rawValue(level) == raw) return level;
    return std::nullopt;
}

std::string_view rawValue(JsLogLevel level) {
    switch (level) {
        case JsLogLevel::info: return "info";
        case JsLogLevel::dbg: return "dbg";
        case JsLogLevel::warn: return "warn";
        case JsLogLevel::error: return "error";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new level is left out.
    return "info";
}

JsLogMessageHandler::JsLogMessageHandler(std::string module, std::shared_ptr<TokenBucketLimiter> rateLimiter,
                                         Route route)
    : module_(std::move(module)), rateLimiter_(orDefault(std::move(rateLimiter))), route_(std::move(route)) {}

void JsLogMessageHandler::didReceive(const ScriptMessageHandling& message) {
    const ScriptValue& body = message.body();
    JsLogLevel level = JsLogLevel::info;
    std::string text;
    if (body.asDictionary()) {
        // A missing or unknown level is logged as info; the post is not dropped for it.
        if (auto raw = stringMember(body, "level")) level = jsLogLevelFromRaw(*raw).value_or(JsLogLevel::info);
        // Values other than strings are logged by their description. A dictionary without a
        // message leaves the text empty but still makes a line.
        if (const ScriptValue* value = member(body, "message"))
            text = value->asString() ? *value->asString() : value->description();
    } else if (body.asString()) {
        text = *body.asString();
    } else {
        text = body.description();
    }
    // The cut comes before the route escapes the text, so the limit counts the page's characters
    // and not those of the finished line.
    text = prefixCharacters(text, 4096);
    std::string upper(rawValue(level));
    // toupper is undefined for negative values, hence the cast to unsigned char. Module "settings"
    // at level warn gives the tag "[JS:settings] WARN".
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string tag = "[JS:" + module_ + "] " + upper;
    switch (rateLimiter_->acquire()) {
        case TokenBucketLimiter::Decision::allowed: route_(level, tag, text); return;
        case TokenBucketLimiter::Decision::refusedWithReport: LogWarn("jsLog: rate limited — dropping log posts"); return;
        case TokenBucketLimiter::Decision::refusedSilently: return;
    }
}

// Only the text is escaped, as the tag is made of the module name and a fixed level name. The
// lambda captures nothing, so it does not depend on a handler's lifetime.
JsLogMessageHandler::Route JsLogMessageHandler::productLogRoute() {
    return [](JsLogLevel level, const std::string& tag, const std::string& text) {
        const std::string line = tag + ": " + escapedForLog(text);
        switch (level) {
            case JsLogLevel::info: LogInfo(line); break;
            case JsLogLevel::dbg: LogDebug(line); break;
            case JsLogLevel::warn: LogWarn(line); break;
            case JsLogLevel::error: LogError(line); break;
        }
    };
}

// ---- System actions ----

SystemActionsMessageHandler::SystemActionsMessageHandler(std::shared_ptr<ExternalLinkGate> gate,
                                                         std::shared_ptr<PasteboardWriting> pasteboard,
                                                         std::shared_ptr<PasteboardReading> pasteboardReader,
                                                         std::shared_ptr<WebViewAsyncInvoking> webViewEvaluator,
                                                         std::shared_ptr<TokenBucketLimiter> clipboardLimiter)
    : gate_(std::move(gate)), pasteboard_(std::move(pasteboard)), pasteboardReader_(std::move(pasteboardReader)),
      webViewEvaluator_(webViewEvaluator), hasEvaluator_(webViewEvaluator != nullptr),
      clipboardLimiter_(clipboardLimiter ? std::move(clipboardLimiter) : std::make_shared<TokenBucketLimiter>(2, 2)) {}

void SystemActionsMessageHandler::didReceive(const ScriptMessageHandling& message) {
    const std::string name(message.name());
    if (!message.isMainFrame()) {
        LogError("Ignoring system action from non-main frame: " + escapedForLog(name));
        return;
    }
    // The gate gets the whole body and decides about it; no limiter is asked here.
    if (name == "openLinkInBrowser")
        gate_->open(&message.body());
    else if (name == "systemClipboard")
        handleClipboardWrite(message);
    else if (name == "systemClipboardRead")
        handleClipboardRead(message);
    else
        LogDebug("Unknown WKScriptMessage name: " + escapedForLog(name));
}

void SystemActionsMessageHandler::handleClipboardWrite(const ScriptMessageHandling& message) {
    const std::string* text = message.body().asString();
    if (!text) {
        LogError("systemClipboard: bad body, got " + std::string(message.body().typeName()));
        return;
    }
    // Counts bytes, not characters: exactly 1,048,576 pass, and a longer text is refused whole,
    // not cut.
    if (text->size() > kMaxClipboardBytes) {
        LogError(fmt::format("systemClipboard: payload too large ({} bytes) — rejected", text->size()));
        return;
    }
    // Writes and reads take tokens from the same limiter, so many writes can cause a read to be
    // refused.
    switch (clipboardLimiter_->acquire()) {
        case TokenBucketLimiter::Decision::allowed: pasteboard_->writeText(*text); return;
        case TokenBucketLimiter::Decision::refusedWithReport:
            LogDebug("systemClipboard: write rate limited — dropping");
            return;
        case TokenBucketLimiter::Decision::refusedSilently: return;
    }
}

void SystemActionsMessageHandler::handleClipboardRead(const ScriptMessageHandling& message) {
    // Held weakly, so this handler does not keep the evaluator alive; the lock does so until the
    // method returns. A null evaluator and one that is gone end the same way.
    auto evaluator = webViewEvaluator_.lock();
    if (!hasEvaluator_ || !evaluator) {
        LogError("systemClipboardRead: no web view evaluator configured");
        return;
    }
    // The page's own number for the request. It is sent back with the text, so the page can tell
    // which read is being answered.
    const auto id = wholeNumberOf(member(message.body(), "id"));
    if (!id) {
        LogError("systemClipboardRead: bad body, got " + std::string(message.body().typeName()));
        return;
    }
    switch (clipboardLimiter_->acquire()) {
        case TokenBucketLimiter::Decision::refusedWithReport:
            LogDebug("systemClipboardRead: read rate limited — dropping");
            return;
        case TokenBucketLimiter::Decision::refusedSilently: return;
        case TokenBucketLimiter::Decision::allowed: break;
    }
    // The text travels as an argument and is not pasted into the script, so quotes or code in the
    // clipboard stay plain data. With no text to read the page still gets an answer, an empty
    // string.
    ScriptValue::Dictionary arguments{{"id", ScriptValue(*id)},
                                      {"text", ScriptValue(pasteboardReader_->readText().value_or(""))}};
    evaluator->callAsyncJavaScript("window.__resolveSystemClipboardRead(id, text);", arguments,
                                   [](JavaScriptResult result) {
                                       // A failed reply is logged and not repeated.
                                       if (auto* error = std::get_if<JavaScriptError>(&result))
                                           LogError("systemClipboardRead: reply failed domain=WebKitJavascriptError code=699 " +
                                                    escapedForLog(error->description));
                                   });
}

}  // namespace tessiva::webui
