/*
 * Carries calls between a web page and native services. A script message is checked and
 * classified, then routed by its "service.method" name to a registered handler, whose replies
 * return to the page as base64 under the request's id; a refused request with a usable id gets a
 * rejection with a reason. In the other direction, pushes wait in a buffer until the page is ready
 * and then run as timed page calls. Work that outlives a method holds the bridge weakly, and page
 * calls are issued on the main queue.
 */
#include "app/webui/rpc/WKWebViewBridge.h"

#include <chrono>

#include <fmt/format.h>

#include "app/webui/rpc/Base64.h"
#include "app/webui/rpc/BridgeLog.h"
#include "app/webui/rpc/LogText.h"
#include "app/webui/rpc/ServiceMethodAllowlist.h"

namespace tessiva::webui {

namespace {

// Counted after escaping, so an escape such as \n uses up two of these characters.
constexpr size_t kBytesDescriptionCharacters = 60;

std::string quotedForLog(std::string_view pageText) { return "\"" + escapedForLog(pageText) + "\""; }

// The pointer refers into `body` and is valid only as long as that dictionary is; null means the
// key is absent.
const ScriptValue* member(const ScriptValue::Dictionary& body, std::string_view key) {
    auto it = body.find(key);
    return it == body.end() ? nullptr : &it->second;
}

// One timed page call: exactly one of its completion and its time-out acts.
struct TimedCall {
    std::mutex lock;
    bool finished = false;

    // Test and set happen under one lock, so only the first caller gets true, whichever thread it
    // is on.
    bool finish() {
        std::lock_guard guard(lock);
        if (finished) return false;
        finished = true;
        return true;
    }
};

}  // namespace

// The bridge has to be owned by a shared_ptr from the start: without one, weak_from_this gives an
// empty pointer and replies and page calls would quietly do nothing.
std::shared_ptr<WKWebViewBridge> WKWebViewBridge::make(std::shared_ptr<WebViewAsyncInvoking> webView,
                                                       std::shared_ptr<MainQueue> mainQueue,
                                                       std::shared_ptr<runtime::Clock> clock) {
    return std::shared_ptr<WKWebViewBridge>(
        new WKWebViewBridge(std::move(webView), std::move(mainQueue), std::move(clock)));
}

WKWebViewBridge::WKWebViewBridge(std::shared_ptr<WebViewAsyncInvoking> webView, std::shared_ptr<MainQueue> mainQueue,
                                 std::shared_ptr<runtime::Clock> clock)
    : webView_(std::move(webView)), mainQueue_(std::move(mainQueue)), clock_(std::move(clock)) {}

void WKWebViewBridge::registerService(std::shared_ptr<WKWebViewServiceHandler> handler, const std::string& service) {
    // A service without a row is still registered; route then skips the declared-method check for
    // it, and only a restricted subset can narrow its methods.
    if (!ServiceMethodAllowlist::declaredMethods(service)) {
        BridgeLog::warning("register: " + quotedForLog(service) +
                           " has no schema allowlist entry — schema-level method restriction is skipped for it");
    }
    // A second registration under the same name replaces the first.
    services_[service] = std::move(handler);
}

// Replaces any earlier subset of the service. A service without an entry is not restricted, while
// an empty set blocks all of its methods. The subset narrows the schema's check and cannot widen
// it.
void WKWebViewBridge::setRestrictedMethods(std::set<std::string, std::less<>> methods, const std::string& service) {
    restrictedMethods_[service] = std::move(methods);
}

// The first three checks only log, and the page gets no answer from them. Once the body is a
// dictionary, a bad request goes to handleMalformed, which can still reject it by id.
void WKWebViewBridge::didReceive(const ScriptMessageHandling& message) {
    if (!message.isMainFrame()) {
        BridgeLog::error("WKWebViewBridge: ignoring rpc from non-main frame");
        return;
    }
    if (message.name() != "rpc") {
        BridgeLog::error("WKWebViewBridge: non-rpc message name=" + escapedForLog(message.name()));
        return;
    }
    const auto* body = message.body().asDictionary();
    if (!body) {
        BridgeLog::error("WKWebViewBridge: body not a dict, type=" + std::string(message.body().typeName()));
        return;
    }
    const ScriptValue* method = member(*body, "method");
    // Classified even when the method or id is unusable, because handleMalformed needs the kind to
    // choose between "oversized" and "malformed".
    ClassifiedBytes bytes = classifyBytes(member(*body, "bytes"));
    const std::optional<int64_t> id = readId(member(*body, "id"));
    if (id && method && method->asString() && bytes.kind == BytesClass::accepted) {
        route(*id, *method->asString(), std::move(bytes.data));
    } else {
        handleMalformed(*body, bytes.kind);
    }
}

// Accepts raw binary or base64 text. Empty data of either form is accepted as an empty request,
// whereas a missing value is malformed.
WKWebViewBridge::ClassifiedBytes WKWebViewBridge::classifyBytes(const ScriptValue* value) {
    if (!value) return {BytesClass::malformed, {}};
    if (const auto* binary = value->asBinary()) {
        if (binary->bytes.size() > kMaxRequestBytes) return {BytesClass::oversized, {}};
        return {BytesClass::accepted, binary->bytes};
    }
    if (const auto* text = value->asString()) {
        // Checked before decoding, so no work or memory goes into text that is too long. The
        // decoded size then has to meet the byte limit that binary data meets.
        if (text->size() > kMaxRequestText) return {BytesClass::oversized, {}};
        auto decoded = base64Decode(*text);
        if (!decoded) return {BytesClass::malformed, {}};
        if (decoded->size() > kMaxRequestBytes) return {BytesClass::oversized, {}};
        return {BytesClass::accepted, std::move(*decoded)};
    }
    return {BytesClass::malformed, {}};
}

// A double holding 7.0 is read as id 7; 7.5, a string or a missing value gives no id.
std::optional<int64_t> WKWebViewBridge::readId(const ScriptValue* value) { return wholeNumberOf(value); }

// Runs the checks from the outside in: name form, registered service, declared method, restricted
// subset. The first that fails rejects with its own reason, and the handler sees only requests
// that passed them all.
void WKWebViewBridge::route(int64_t id, std::string_view received, std::string bytes) {
    // The look-ups and rejections below use this cut text, not `received`.
    const std::string methodText = prefixCharacters(received, kMaxMethodCharacters);
    // Splits at the first dot: "A.b.c" means service "A" and method "b.c".
    const size_t dot = methodText.find('.');
    if (dot == std::string::npos) {
        reject(id, methodText, "malformed");
        return;
    }
    const std::string_view service = std::string_view(methodText).substr(0, dot);
    const std::string_view method = std::string_view(methodText).substr(dot + 1);

    auto handler = services_.find(service);
    if (handler == services_.end()) {
        BridgeLog::error("WKWebViewBridge: no service registered for " + quotedForLog(service));
        reject(id, methodText, "no-service");
        return;
    }
    if (const auto* declared = ServiceMethodAllowlist::declaredMethods(service); declared && !declared->contains(method)) {
        BridgeLog::error("WKWebViewBridge: rejected undeclared method " + quotedForLog(method) + " on service " +
                         quotedForLog(service));
        reject(id, methodText, "undeclared");
        return;
    }
    if (auto subset = restrictedMethods_.find(service);
        subset != restrictedMethods_.end() && !subset->second.contains(method)) {
        BridgeLog::error("WKWebViewBridge: rejected " + quotedForLog(method) + " on " + quotedForLog(service) +
                         " — outside this module's subset");
        reject(id, methodText, "restricted");
        return;
    }
    // The handler may keep the reply beyond the bridge's lifetime; a reply that comes after the
    // bridge is gone is dropped.
    std::weak_ptr<WKWebViewBridge> weak = weak_from_this();
    // Copied so that the reply can ask which thread it is on without reaching through the bridge.
    auto mainQueue = mainQueue_;
    ReplyBytes reply = [weak, mainQueue, id](std::string replyBytes) {
        // Encoded on the replying thread, so the main thread is spared that work when the reply
        // comes from elsewhere. Each call of the reply sends its own resolve with the same id.
        std::string encoded = base64Encode(replyBytes);
        if (mainQueue->isCurrent()) {
            if (auto self = weak.lock()) self->resolve(id, encoded);
            return;
        }
        mainQueue->async([weak, id, encoded = std::move(encoded)] {
            if (auto self = weak.lock()) self->resolve(id, encoded);
        });
    };
    // Keep the handler alive through the call even if the call replaces registrations.
    auto target = handler->second;
    target->handleRequest(method, bytes, std::move(reply));
}

// Logs the shape of the bad request, meaning its keys, value types and a short description of the
// bytes, then rejects it if an id can be read.
void WKWebViewBridge::handleMalformed(const ScriptValue::Dictionary& body, BytesClass bytesClass) {
    std::string keys;
    for (const auto& [key, value] : body) {
        if (!keys.empty()) keys += ",";
        keys += escapedForLog(key);
    }
    const ScriptValue* id = member(body, "id");
    const ScriptValue* method = member(body, "method");
    const ScriptValue* bytes = member(body, "bytes");
    const std::string bytesDescription =
        bytes ? prefixCharacters(bytes->description(), kBytesDescriptionCharacters) : std::string("-");
    BridgeLog::error(fmt::format("WKWebViewBridge: malformed RPC keys=[{}] idType={} methodType={} bytesType={} bytesDesc={}",
                                 keys, typeNameOf(id), typeNameOf(method), typeNameOf(bytes), bytesDescription));
    const auto usableId = readId(id);
    // Without an id the page has no call that a rejection could be matched to, so the log line is
    // all that happens.
    if (!usableId) return;
    const std::string message = method && method->asString()
                                    ? prefixCharacters(*method->asString(), kMaxMethodCharacters)
                                    : std::string("<malformed>");
    // The size takes precedence: oversized bytes with a missing method are reported as
    // "<malformed>" with the reason "oversized".
    reject(*usableId, message, bytesClass == BytesClass::oversized ? "oversized" : "malformed");
}

// The page gets the method text back unescaped, as a bound argument; only the log line needs the
// escaped form.
void WKWebViewBridge::reject(int64_t id, const std::string& message, std::string_view reason) {
    invokeUntimed(InstructionBodies::rejectRpc,
                  {{"id", ScriptValue(id)}, {"message", ScriptValue(message)}, {"reason", ScriptValue(std::string(reason))}});
    BridgeLog::error(fmt::format("WKWebViewBridge: rpc id={} method={} reason={} failed", id, quotedForLog(message), reason));
}

void WKWebViewBridge::resolve(int64_t id, std::string_view base64Bytes) {
    invokeUntimed(InstructionBodies::resolveRpc, {{"id", ScriptValue(id)}, {"bytes", ScriptValue(std::string(base64Bytes))}});
}

// For replies and rejections: no time-out is armed and neither JavaScript callback runs, so a page
// call that never completes leaves no trace. A thrown error is logged.
void WKWebViewBridge::invokeUntimed(std::string_view body, ScriptValue::Dictionary arguments) {
    // Holds the bridge weakly because the closure may sit in the main queue; if the bridge is gone
    // by then, the call is skipped.
    auto call = [weak = weak_from_this(), body = std::string(body), arguments = std::move(arguments)] {
        auto self = weak.lock();
        if (!self) return;
        self->webView_->callAsyncJavaScript(body, arguments, [body](JavaScriptResult result) {
            if (const auto* error = std::get_if<JavaScriptError>(&result)) {
                BridgeLog::error("WKWebViewBridge: invoke failed body=\"" + body + "\" error=" +
                                 escapedForLog(error->description));
            }
        });
    };
    if (mainQueue_->isCurrent()) {
        call();
    } else {
        mainQueue_->async(std::move(call));
    }
}

void WKWebViewBridge::push(std::string bytes, std::string method) {
    {
        // The flag test and the append share one lock. Otherwise a push could see the page as not
        // ready, lose the race to markPageReady's swap and stay in the buffer until the next time
        // the page becomes ready.
        std::lock_guard guard(pushGateLock_);
        if (!isPageReady_) {
            pendingPushes_.emplace_back(std::move(method), std::move(bytes));
            return;
        }
    }
    std::string encoded = base64Encode(bytes);
    invokeJavaScript(std::string(InstructionBodies::dispatchCallback),
                     {{"method", ScriptValue(method)}, {"bytes", ScriptValue(std::move(encoded))}}, method);
}

// Later pushes are buffered again. Replies and rejections do not pass this gate, and page calls
// already issued are not recalled.
void WKWebViewBridge::markPageNotReady() {
    std::lock_guard guard(pushGateLock_);
    isPageReady_ = false;
}

void WKWebViewBridge::markPageReady() {
    std::vector<std::pair<std::string, std::string>> taken;
    {
        std::lock_guard guard(pushGateLock_);
        isPageReady_ = true;
        // Leaves the member empty, so calling this twice does not send the same pushes again. The
        // page calls follow after the lock is released, since a callback they trigger may push and
        // take the same lock.
        taken.swap(pendingPushes_);
    }
    if (taken.empty()) return;
    BridgeLog::debug(fmt::format("WKWebViewBridge.markPageReady: flushing {} buffered push(es)", taken.size()));
    for (auto& [method, bytes] : taken) {
        // Buffered pushes hold raw bytes and are encoded only now, as push does for a ready page.
        std::string encoded = base64Encode(bytes);
        invokeJavaScript(std::string(InstructionBodies::dispatchCallback),
                         {{"method", ScriptValue(method)}, {"bytes", ScriptValue(std::move(encoded))}}, method);
    }
}

// Runs a page call against a time-out. Both paths share one TimedCall, and whichever calls
// finish() first does the logging and callbacks, while the other returns at once.
void WKWebViewBridge::invokeJavaScript(std::string body, ScriptValue::Dictionary arguments, std::string method) {
    auto state = std::make_shared<TimedCall>();
    const auto start = clock_->now();
    std::weak_ptr<WKWebViewBridge> weak = weak_from_this();
    auto mainQueue = mainQueue_;
    // Read once, so the armed timer and the fallback for the elapsed time use the same limit.
    const double timeoutSeconds = evaluateJsTimeoutSeconds_;
    // Weakly: the clock keeps this callback until it fires.
    std::weak_ptr<runtime::Clock> weakClock = clock_;

    auto timeoutPath = [weak, state, method, start, weakClock, timeoutSeconds] {
        if (!state->finish()) return;
        auto clock = weakClock.lock();
        // If the clock no longer exists, the limit itself is reported as the elapsed time.
        const double elapsed =
            clock ? std::chrono::duration<double>(clock->now() - start).count() : timeoutSeconds;
        BridgeLog::error(fmt::format("WKWebView invoke timed out: method=\"{}\" elapsed={:.3f}s", escapedForLog(method),
                                     elapsed));
        // The time-out is logged even when the bridge is gone; only the callback needs it.
        auto self = weak.lock();
        if (self && self->onJavaScriptTimeout_) self->onJavaScriptTimeout_(method, elapsed);
    };
    // Armed before the call is issued; once the completion has acted it finds the flag set.
    clock_->schedule(
        std::chrono::duration_cast<runtime::Clock::Duration>(std::chrono::duration<double>(timeoutSeconds)),
        [mainQueue, timeoutPath] { mainQueue->async(timeoutPath); });

    auto call = [weak, state, body = std::move(body), arguments = std::move(arguments), method] {
        auto self = weak.lock();
        if (!self) return;
        self->webView_->callAsyncJavaScript(body, arguments, [weak, state, method](JavaScriptResult result) {
            // An answer that arrives after the time-out stops here: its error is not logged and
            // the success callback does not run.
            if (!state->finish()) return;
            if (const auto* error = std::get_if<JavaScriptError>(&result)) {
                BridgeLog::error("WKWebView invoke completed with error method=\"" + escapedForLog(method) +
                                 "\" error=" + escapedForLog(error->description));
            }
            auto self = weak.lock();
            if (self && self->onJavaScriptSuccess_) self->onJavaScriptSuccess_();
        });
    };
    if (mainQueue_->isCurrent()) {
        call();
    } else {
        mainQueue_->async(std::move(call));
    }
}

}  // namespace tessiva::webui
