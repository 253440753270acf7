/*
 * Carries calls to the main application over XPC and brings its pushes back to a delegate. The API
 * methods wrap their reply in once, encode their arguments and go through forward to
 * withSafariApi, which queues attempt on the work queue; attempt hands over a proxy or runs the
 * fallback. A second path looks after the link: expectLink starts a timed search, retryLink
 * probes, and linkStillLost or linkRestored takes the outcome. mutex_ guards the delegate and the
 * retry timer and is released before the delegate is called. Objects must come from create, which
 * attaches the gate client that attempt needs.
 */
#include "extension/host/ExtensionSafariApiClient.h"

#include <atomic>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "app/storage/settings/Theme.h"
#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Uuid.h"

namespace tessiva::extension {

namespace wire = extensionapi::wire;
namespace selectors = extensionapi::mainAppApi;
using runtime::Clock;

namespace {

// Log entries carry these fixed names in place of this file's own path and functions.
constexpr std::string_view kGateFile = "ExtensionSafariApiClientImpl";
constexpr std::string_view kCallsFile = "ExtensionSafariApiClientImpl+Extensions";
constexpr std::string_view kGateFunction = "withSafariApi(timeout:start:else:block:)";

// The caller has built the text before the level is checked, so the check saves the write and not
// the building.
void logAs(LogLevel level, std::string_view file, std::string_view function, const std::string& text) {
    auto& logger = Logger::shared();
    if (logger.passes(level)) logger.logText(level, text, file, function);
}

void logGate(LogLevel level, const std::string& text) { logAs(level, kGateFile, kGateFunction, text); }

// noteLinkLost logs this text and linkRestored ends the burst with it, so both must go on using
// the same string.
const std::string kLinkLost =
    "The connection to the main application ended; it is looked for until it can be reached again";

std::string queueLabel() { return "SafariPopupApi.queue." + newUuidString(); }

// The error a caller gets when its call found no usable link. It is handed over as a pointer and
// not thrown here.
std::exception_ptr linkTimeout() { return std::make_exception_ptr(ExtensionSafariApiClientErrorCode::linkTimeout()); }

// Null means that the main application reported no error; otherwise its domain, code and text
// travel on as a MainAppApiError.
template <class Reply>
std::exception_ptr replyError(const Reply& reply) {
    auto error = extensionapi::errorOf(reply);
    if (!error) return nullptr;
    return std::make_exception_ptr(MainAppApiError(error->domain, error->code, error->text));
}

// The caller's reply runs once, whatever the connection does.
template <class... Args>
std::function<void(Args...)> once(std::function<void(Args...)> reply) {
    // The flag is shared because copying a std::function copies the lambda in it: the copy in the
    // failure path and the copy in the answer path must see the same flag.
    auto used = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), used](Args... args) {
        // exchange returns the earlier value, so of two threads arriving together one sees false
        // and replies, and the other returns.
        if (used->exchange(true)) return;
        reply(std::move(args)...);
    };
}

// The range is checked before the cast, so a level from the other side such as 5 is logged as
// "unknown (5)".
std::string logLevelText(int64_t level) {
    if (level < 0 || level > 4) return "unknown (" + std::to_string(level) + ")";
    return std::string(description(static_cast<LogLevel>(level)));
}

std::string themeText(int64_t theme) {
    // A number that themeFromRaw rejects is turned into -1, so that it falls past the cases and is
    // logged with its raw value.
    switch (app::themeFromRaw(theme).value_or(static_cast<app::Theme>(-1))) {
        case app::Theme::system: return "system";
        case app::Theme::light: return "light";
        case app::Theme::dark: return "dark";
    }
    return "unknown (" + std::to_string(theme) + ")";
}

}  // namespace

// What tells one API call from another: selector names it on the connection, while function and
// trace go into the debug log alone.
struct ExtensionSafariApiClientImpl::Operation {
    const char* selector;
    std::string_view function;
    int trace;
};

// Built in two steps because the gate client takes this client as its delegate, and a shared
// pointer to it exists only after the constructor has returned.
std::shared_ptr<ExtensionSafariApiClientImpl> ExtensionSafariApiClientImpl::create(Options options) {
    auto client = std::shared_ptr<ExtensionSafariApiClientImpl>(new ExtensionSafariApiClientImpl(std::move(options)));
    client->gateClient_ = xpc::XPCGateClient::create(client->gate_, false, std::string(extensionapi::kSafariApiProtocolId),
                                                     std::static_pointer_cast<xpc::XPCGateClientDelegate>(client),
                                                     client->clock_);
    return client;
}

// Empty options fall back to the system clock, the instance check and the default gate. clock_ is
// declared before workQueue_ in the class and so is initialized first; the queue is built with it,
// so that order must stay.
ExtensionSafariApiClientImpl::ExtensionSafariApiClientImpl(Options options)
    : clock_(options.clock ? options.clock : Clock::system()),
      workQueue_(queueLabel(), clock_),
      mainAppRunningProvider_(options.mainAppRunningProvider ? std::move(options.mainAppRunningProvider)
                                                             : std::function<bool()>([] { return app::isMainProgramRunning(); })),
      gate_(options.gate.empty() ? extensionapi::gateServiceName() : std::move(options.gate)),
      linkLoss_([](const std::string& text) { logGate(LogLevel::info, text); }, std::nullopt,
                LogBursts::Repeats::uncounted) {}

// Work still queued holds weak pointers, so a retry that fires now finds no client. gateClient_ is
// null if create failed before it could set it.
ExtensionSafariApiClientImpl::~ExtensionSafariApiClientImpl() {
    {
        std::lock_guard guard(mutex_);
        if (linkRetry_) linkRetry_->cancel();
    }
    if (gateClient_) gateClient_->disconnect();
}

void ExtensionSafariApiClientImpl::setDelegate(std::weak_ptr<ExtensionSafariApiClientDelegate> delegate) {
    std::lock_guard guard(mutex_);
    delegate_ = std::move(delegate);
}

// Returns a strong pointer and releases mutex_, so the receiver stays alive during the call made
// on it and may itself call setDelegate.
std::shared_ptr<ExtensionSafariApiClientDelegate> ExtensionSafariApiClientImpl::delegate() const {
    std::lock_guard guard(mutex_);
    return delegate_.lock();
}

// MARK: the gate routine

void ExtensionSafariApiClientImpl::withSafariApi(double timeout, std::optional<Clock::TimePoint> start,
                                                 std::function<void()> otherwise, Block block) {
    // Without start this is a first try and is queued at once. With start it follows a failed try
    // and waits a second. With a timeout of 3 and quick lookups, tries run at about 0, 1, 2 and 3
    // s, and after the last one otherwise runs.
    Clock::Duration delay{0};
    if (start) {
        const double elapsed = std::chrono::duration<double>(clock_->now() - *start).count();
        // The comparison includes equality so that a timeout of 0 gives up even when no time has
        // passed since start.
        if (timeout <= elapsed) {
            workQueue_.async([otherwise = std::move(otherwise)] {
                // The main program is away: the link's loss and return are logged once each.
                logGate(LogLevel::debug, "Link Timeout");
                otherwise();
            });
            return;
        }
        logGate(LogLevel::debug, "Retry in 1 sec");
        delay = std::chrono::seconds(1);
    }
    // The queued work holds the client weakly, so waiting for a retry does not keep it alive.
    std::weak_ptr<ExtensionSafariApiClientImpl> weak = weak_from_this();
    auto work = [weak, timeout, start, otherwise = std::move(otherwise), block = std::move(block)]() mutable {
        auto self = weak.lock();
        if (!self) return otherwise();  // the client is gone: nobody can reach the main application
        self->attempt(timeout, start, std::move(otherwise), std::move(block));
    };
    if (delay == Clock::Duration::zero()) {
        workQueue_.async(std::move(work));
    } else {
        workQueue_.asyncAfter(delay, std::move(work));
    }
}

// Runs on the work queue and ends in one of three ways: the block gets a proxy, the call goes back
// to withSafariApi for another try or a timeout, or otherwise is queued.
void ExtensionSafariApiClientImpl::attempt(double timeout, std::optional<Clock::TimePoint> start,
                                           std::function<void()> otherwise, Block block) {
    // May hold this queue for up to the gate client's lookup limit.
    if (auto proxy = gateClient_->ensureRemoteProxy()) {
        std::weak_ptr<ExtensionSafariApiClientImpl> weak = weak_from_this();
        // This handler can run long after the block was given the proxy, so a caller may see both
        // its block and its otherwise run. The API methods bear that because their reply is
        // wrapped in once.
        auto withHandler = proxy->withErrorHandler([weak, otherwise](const xpc::XPCError& error) {
            // A connection that ended is the main program's stop or restart: said once.
            const bool ended =
                error.code == xpc::XPCError::connectionInterrupted || error.code == xpc::XPCError::connectionInvalid;
            if (!ended) {
                logGate(LogLevel::error, "Browser API proxy error: " + error.description());
            } else if (auto self = weak.lock()) {
                // Only the log line is due here. The search for a new link is started by the
                // connection's own handlers, set in configureServiceConnection.
                self->noteLinkLost();
            }
            otherwise();
        });
        block(std::move(withHandler));
        return;
    }
    // Asked only after the lookup failed. A main program that is not running ends the call without
    // a retry, even when the timeout has time left.
    if (mainAppRunningProvider_()) {
        // A program that runs but has not yet registered at the gate (its start).
        logGate(LogLevel::debug, "Nil API proxy for MainAppApi");
        expectLink();
        // The first failed try sets start to now; later ones pass the same start on, so the
        // timeout counts from the first failure and not from the latest.
        withSafariApi(timeout, start.value_or(clock_->now()), std::move(otherwise), std::move(block));
        return;
    }
    workQueue_.async([otherwise = std::move(otherwise)] {
        logGate(LogLevel::debug, "XPC request skipped: main app is not running");
        otherwise();
    });
}

// MARK: the link's return

void ExtensionSafariApiClientImpl::noteLinkLost() { linkLoss_.log(kLinkLost); }

// Called when a lookup fails while the main program runs and when a connection ends. Several of
// these may come close together, and they share one search.
void ExtensionSafariApiClientImpl::expectLink() {
    noteLinkLost();
    std::lock_guard guard(mutex_);
    // A set linkRetry_ means that a search is under way. It stays set while a probe waits for its
    // answer, so a second search cannot start beside it.
    if (linkRetry_) return;
    linkRetry_ = scheduleLinkRetry(kFirstLinkRetry);
}

// Both callers hold mutex_, which is not recursive, so this must not lock it. They store the
// handle before releasing the mutex. The delay is passed on because the next wait is worked out
// from it.
std::shared_ptr<runtime::TimerHandle> ExtensionSafariApiClientImpl::scheduleLinkRetry(Clock::Duration delay) {
    return workQueue_.asyncAfter(delay, [weak = weak_from_this(), delay] {
        if (auto self = weak.lock()) self->retryLink(delay);
    });
}

// delay is the wait that has just passed. Runs without mutex_, since linkStillLost and
// linkRestored lock it themselves.
void ExtensionSafariApiClientImpl::retryLink(Clock::Duration delay) {
    // A main program that is not running is looked for again when it starts: the
    // popup's refresh then fails here once more if it is not yet reachable.
    std::shared_ptr<xpc::XPCRemoteProxy> proxy;
    if (mainAppRunningProvider_()) proxy = gateClient_->ensureRemoteProxy();
    if (!proxy) return linkStillLost(delay);
    // Reached only once it answers: the gate may still hand out the endpoint of a
    // program that has just ended.
    std::weak_ptr<ExtensionSafariApiClientImpl> weak = weak_from_this();
    // The probe's answer and its error handler may both come. The first to set the flag decides,
    // so one probe cannot both restore the link and schedule another retry.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto probe = proxy->withErrorHandler([weak, delay, settled](const xpc::XPCError&) {
        if (settled->exchange(true)) return;
        if (auto self = weak.lock()) self->workQueue_.async([weak, delay] {
            if (auto again = weak.lock()) again->linkStillLost(delay);
        });
    });
    // The content of the answer is not looked at: even a reply that carries an error shows that
    // the main application is there.
    probe->call(selectors::appState, extensionapi::encodePayload(wire::AppStateArguments()),
                [weak, settled](const std::string&) {
                    if (settled->exchange(true)) return;
                    if (auto self = weak.lock()) self->linkRestored();
                });
}

// Ends one failed round. The handle is cleared first, so if the main program is not running the
// search stops here, and the next expectLink starts a new one at the first delay.
void ExtensionSafariApiClientImpl::linkStillLost(Clock::Duration delay) {
    std::lock_guard guard(mutex_);
    linkRetry_.reset();
    // The wait doubles up to the limit: 1, 2, 4, 8, 16 and then 16 s again. The running check is
    // made with mutex_ held, so a provider must not call setDelegate.
    if (mainAppRunningProvider_()) linkRetry_ = scheduleLinkRetry(std::min(delay * 2, kLongestLinkRetry));
}

// Clearing the handle lets a later loss start a new search, and ending the burst lets that loss be
// logged again.
void ExtensionSafariApiClientImpl::linkRestored() {
    {
        std::lock_guard guard(mutex_);
        linkRetry_.reset();
    }
    linkLoss_.end(kLinkLost);
    logGate(LogLevel::info, "The main application can be reached again");
    // mutex_ is free by now; delegate() locks it again for a moment, which would deadlock inside
    // the block above.
    if (auto receiver = delegate()) receiver->mainAppLinkRestored();
}

// The common path of the API calls. fail serves three cases: no link, a connection error after
// sending, and a reply that cannot be decoded. deliver gets a decoded reply, which may still carry
// the main application's own error.
template <class ReplyMessage>
void ExtensionSafariApiClientImpl::forward(const Operation& operation, std::string payload,
                                           std::function<void(std::exception_ptr)> fail,
                                           std::function<void(const ReplyMessage&)> deliver) {
    logAs(LogLevel::debug, kCallsFile, operation.function, Logger::traceMessage(static_cast<unsigned>(operation.trace)));
    // Only the pointer goes into the block, which runs after the caller's temporary Operation is
    // gone, so a selector must be a constant that lives as long as the program.
    const char* selector = operation.selector;
    auto otherwise = [fail] { fail(linkTimeout()); };
    auto block = [selector, payload = std::move(payload), fail, deliver](std::shared_ptr<xpc::XPCRemoteProxy> proxy) {
        proxy->call(selector, payload, [selector, fail, deliver](const std::string& bytes) {
            auto reply = extensionapi::decodePayload<ReplyMessage>(bytes);
            // A broken reply does not count as a lost link: the caller gets the other error, not
            // linkTimeout, and no search is started.
            if (!reply) {
                LogError(std::string("The main application's reply to ") + selector + " cannot be read");
                fail(std::make_exception_ptr(
                    ExtensionSafariApiClientErrorCode::other("The main application's reply cannot be read")));
                return;
            }
            deliver(*reply);
        });
    };
    // A timeout of 0 means one lookup: if it fails the caller hears at once, and the link search
    // goes on by itself for later calls.
    withSafariApi(0, std::nullopt, std::move(otherwise), std::move(block));
}

// MARK: MainAppApi

void ExtensionSafariApiClientImpl::appStateAfter(double after, Reply<std::optional<app::EBAAppState>> reply) {
    // Wrapped before the two lambdas below copy it, so that both copies share one flag. The other
    // API methods rely on the same order.
    reply = once(std::move(reply));
    wire::AppStateAfterArguments arguments;
    arguments.set_after(after);
    forward<wire::AppStateAfterReply>(
        {selectors::appStateAfter, "appState(after:reply:)", 17}, extensionapi::encodePayload(arguments),
        [reply](std::exception_ptr error) { reply(std::nullopt, error); },
        [reply](const wire::AppStateAfterReply& answer) {
            std::optional<app::EBAAppState> state;
            // The state stays empty when the reply has none or when it cannot be unarchived. The
            // error comes from the reply alone, so a null error does not promise a state.
            if (answer.has_app_state()) state = extensionapi::unarchiveAppState(answer.app_state());
            reply(state, replyError(answer));
        });
}

// Sends the same selector as the probe in retryLink, but here the state in the answer is read and
// passed on.
void ExtensionSafariApiClientImpl::appState(Reply<std::optional<app::EBAAppState>> reply) {
    reply = once(std::move(reply));
    forward<wire::AppStateReply>(
        {selectors::appState, "appState(_:)", 24}, extensionapi::encodePayload(wire::AppStateArguments()),
        [reply](std::exception_ptr error) { reply(std::nullopt, error); },
        [reply](const wire::AppStateReply& answer) {
            std::optional<app::EBAAppState> state;
            if (answer.has_app_state()) state = extensionapi::unarchiveAppState(answer.app_state());
            reply(state, replyError(answer));
        });
}

void ExtensionSafariApiClientImpl::getCurrentFilteringState(std::string url,
                                                            Reply<std::optional<app::EBACurrentFilteringState>> reply) {
    reply = once(std::move(reply));
    wire::GetCurrentFilteringStateArguments arguments;
    arguments.set_url(std::move(url));
    forward<wire::GetCurrentFilteringStateReply>(
        {selectors::getCurrentFilteringState, "getCurrentFilteringState(withUrl:reply:)", 32},
        extensionapi::encodePayload(arguments), [reply](std::exception_ptr error) { reply(std::nullopt, error); },
        [reply](const wire::GetCurrentFilteringStateReply& answer) {
            std::optional<app::EBACurrentFilteringState> state;
            // As with the application state, an archive that cannot be read gives an empty state
            // and adds no error of its own.
            if (answer.has_filtering_state()) state = extensionapi::unarchiveFilteringState(answer.filtering_state());
            reply(state, replyError(answer));
        });
}

// On failure the value is false together with an error, so a caller must look at the error before
// it takes false for an answer. The other bool calls behave the same way.
void ExtensionSafariApiClientImpl::getExtraState(std::string url, Reply<bool> reply) {
    reply = once(std::move(reply));
    wire::GetExtraStateArguments arguments;
    arguments.set_url(std::move(url));
    forward<wire::GetExtraStateReply>(
        {selectors::getExtraState, "getExtraState(withUrl:reply:)", 39}, extensionapi::encodePayload(arguments),
        [reply](std::exception_ptr error) { reply(false, error); },
        [reply](const wire::GetExtraStateReply& answer) { reply(answer.value(), replyError(answer)); });
}

void ExtensionSafariApiClientImpl::popupPresentationState(Reply<bool> reply) {
    reply = once(std::move(reply));
    forward<wire::PopupPresentationStateReply>(
        {selectors::popupPresentationState, "popupPresentationState(reply:)", 48},
        extensionapi::encodePayload(wire::PopupPresentationStateArguments()),
        [reply](std::exception_ptr error) { reply(false, error); },
        [reply](const wire::PopupPresentationStateReply& answer) { reply(answer.value(), replyError(answer)); });
}

void ExtensionSafariApiClientImpl::isOnboardingCompleted(Reply<bool> reply) {
    reply = once(std::move(reply));
    forward<wire::IsOnboardingCompletedReply>(
        {selectors::isOnboardingCompleted, "isOnboardingCompleted(reply:)", 55},
        extensionapi::encodePayload(wire::IsOnboardingCompletedArguments()),
        [reply](std::exception_ptr error) { reply(false, error); },
        [reply](const wire::IsOnboardingCompletedReply& answer) { reply(answer.value(), replyError(answer)); });
}

void ExtensionSafariApiClientImpl::setProtectionStatus(bool enabled, Reply<double> reply) {
    reply = once(std::move(reply));
    wire::SetProtectionStatusArguments arguments;
    arguments.set_enabled(enabled);
    forward<wire::SetProtectionStatusReply>(
        {selectors::setProtectionStatus, "setProtectionStatus(_:reply:)", 62}, extensionapi::encodePayload(arguments),
        [reply](std::exception_ptr error) { reply(0.0, error); },
        [reply](const wire::SetProtectionStatusReply& answer) { reply(answer.time(), replyError(answer)); });
}

void ExtensionSafariApiClientImpl::setFilteringStatus(std::string url, bool isEnabled, Reply<double> reply) {
    reply = once(std::move(reply));
    wire::SetFilteringStatusArguments arguments;
    arguments.set_url(std::move(url));
    arguments.set_is_enabled(isEnabled);
    forward<wire::SetFilteringStatusReply>(
        {selectors::setFilteringStatus, "setFilteringStatusWithUrl(_:isEnabled:reply:)", 71},
        extensionapi::encodePayload(arguments), [reply](std::exception_ptr error) { reply(0.0, error); },
        [reply](const wire::SetFilteringStatusReply& answer) { reply(answer.time(), replyError(answer)); });
}

// There is no value to return, so a null error is the sign of success. The page's address travels
// in its own field, apart from the rule's text.
void ExtensionSafariApiClientImpl::addRule(std::string rule, std::string pageUrl, Reply<> reply) {
    reply = once(std::move(reply));
    wire::AddRuleArguments arguments;
    arguments.set_rule(std::move(rule));
    arguments.set_page_url(std::move(pageUrl));
    forward<wire::AddRuleReply>(
        {selectors::addRule, "addRule(_:reply:)", 80}, extensionapi::encodePayload(arguments),
        [reply](std::exception_ptr error) { reply(error); },
        [reply](const wire::AddRuleReply& answer) { reply(replyError(answer)); });
}

void ExtensionSafariApiClientImpl::reportSite(std::string url, Reply<std::optional<std::string>> reply) {
    reply = once(std::move(reply));
    wire::ReportSiteArguments arguments;
    arguments.set_url(std::move(url));
    forward<wire::ReportSiteReply>(
        {selectors::reportSite, "reportSite(with:reply:)", 88}, extensionapi::encodePayload(arguments),
        [reply](std::exception_ptr error) { reply(std::nullopt, error); },
        [reply](const wire::ReportSiteReply& answer) {
            std::optional<std::string> address;
            // Presence is tested apart from content: an address that is present but empty reaches
            // the caller as an empty string, a missing one as nullopt.
            if (answer.has_address()) address = answer.address();
            reply(address, replyError(answer));
        });
}

void ExtensionSafariApiClientImpl::openSafariSettings(Reply<> reply) {
    reply = once(std::move(reply));
    forward<wire::OpenSafariSettingsReply>(
        {selectors::openSafariSettings, "openSafariSettings(reply:)", 95},
        extensionapi::encodePayload(wire::OpenSafariSettingsArguments()),
        [reply](std::exception_ptr error) { reply(error); },
        [reply](const wire::OpenSafariSettingsReply& answer) { reply(replyError(answer)); });
}

// A lost event is not kept or sent again: without a link the caller gets linkTimeout and the event
// is gone.
void ExtensionSafariApiClientImpl::telemetryPageViewEvent(std::string screenName, Reply<> reply) {
    reply = once(std::move(reply));
    wire::TelemetryPageViewEventArguments arguments;
    arguments.set_screen_name(std::move(screenName));
    forward<wire::TelemetryPageViewEventReply>(
        {selectors::telemetryPageViewEvent, "telemetryPageViewEvent(_:reply:)", 102},
        extensionapi::encodePayload(arguments), [reply](std::exception_ptr error) { reply(error); },
        [reply](const wire::TelemetryPageViewEventReply& answer) { reply(replyError(answer)); });
}

void ExtensionSafariApiClientImpl::telemetryActionEvent(std::string screenName, std::string action, Reply<> reply) {
    reply = once(std::move(reply));
    wire::TelemetryActionEventArguments arguments;
    arguments.set_screen_name(std::move(screenName));
    arguments.set_action(std::move(action));
    forward<wire::TelemetryActionEventReply>(
        {selectors::telemetryActionEvent, "telemetryActionEvent(screenName:action:reply:)", 109},
        extensionapi::encodePayload(arguments), [reply](std::exception_ptr error) { reply(error); },
        [reply](const wire::TelemetryActionEventReply& answer) { reply(replyError(answer)); });
}

void ExtensionSafariApiClientImpl::notifyWindowOpened(Reply<> reply) {
    reply = once(std::move(reply));
    forward<wire::NotifyWindowOpenedReply>(
        {selectors::notifyWindowOpened, "notifyWindowOpened(reply:)", 116},
        extensionapi::encodePayload(wire::NotifyWindowOpenedArguments()),
        [reply](std::exception_ptr error) { reply(error); },
        [reply](const wire::NotifyWindowOpenedReply& answer) { reply(replyError(answer)); });
}

// MARK: the main application's pushes

void ExtensionSafariApiClientImpl::appStateChanged(const app::EBAAppState& state) {
    logAs(LogLevel::debug, kCallsFile, "appStateChanged(_:)", "appStateChanged " + state.description());
    // The strong pointer lives for the whole call, so the receiver cannot vanish in the middle of
    // it. With no delegate set, or one already gone, the push is logged and dropped.
    if (auto receiver = delegate()) receiver->appStateChanged(state);
}

// The number goes to the delegate as it came, even one that the log calls unknown, so the receiver
// has to check the range.
void ExtensionSafariApiClientImpl::setLogLevel(int64_t level) {
    logAs(LogLevel::debug, kCallsFile, "setLogLevel(_:)", "setLogLevel: " + logLevelText(level));
    if (auto receiver = delegate()) receiver->setLogLevel(level);
}

// Like the log level, the raw theme number is passed on unchecked; themeText serves the log alone.
void ExtensionSafariApiClientImpl::setTheme(int64_t theme) {
    logAs(LogLevel::debug, kCallsFile, "setTheme(_:)", "setTheme: " + themeText(theme));
    if (auto receiver = delegate()) receiver->setTheme(theme);
}

// Runs for each new connection, so a main program that was restarted gets the handlers anew. They
// hold the client weakly: strong pointers could keep it alive through its own connection.
void ExtensionSafariApiClientImpl::configureServiceConnection(xpc::XPCConnection& connection) {
    std::weak_ptr<ExtensionSafariApiClientImpl> weak = weak_from_this();
    auto pushes = std::make_shared<xpc::XPCSelectorTable>();
    pushes->onMessage(extensionapi::safariPopupApi::appStateChanged, [weak](const std::string& payload) {
        auto message = extensionapi::decodePayload<wire::AppStateChangedMessage>(payload);
        // Two failures share one check: a payload that cannot be decoded and a state that cannot
        // be unarchived both leave state empty.
        auto state = message ? extensionapi::unarchiveAppState(message->app_state()) : std::nullopt;
        if (!state) {
            LogError("An application-state push that cannot be read was dropped");
            return;
        }
        if (auto self = weak.lock()) self->appStateChanged(*state);
    });
    pushes->onMessage(extensionapi::safariPopupApi::setLogLevel, [weak](const std::string& payload) {
        auto message = extensionapi::decodePayload<wire::SetLogLevelMessage>(payload);
        // Dropped before the delegate hears of it, so the level in force stays as it was.
        if (!message) {
            LogError("A log-level push that cannot be read was dropped");
            return;
        }
        if (auto self = weak.lock()) self->setLogLevel(message->level());
    });
    pushes->onMessage(extensionapi::safariPopupApi::setTheme, [weak](const std::string& payload) {
        auto message = extensionapi::decodePayload<wire::SetThemeMessage>(payload);
        if (!message) {
            LogError("A theme push that cannot be read was dropped");
            return;
        }
        if (auto self = weak.lock()) self->setTheme(message->theme());
    });
    // The table is filled before it is handed over, so no push can meet a half-filled one.
    connection.setExportedObject(std::move(pushes));
    connection.setExportedInterface(extensionapi::safariPopupApiInterface());
    connection.setRemoteObjectInterface(extensionapi::mainAppApiInterface());
    // A main program that ended (a restart, a crash) is looked for until it is back.
    const auto lost = [weak] {
        if (auto self = weak.lock()) self->expectLink();
    };
    // One loss may set off both handlers; the second call to expectLink finds linkRetry_ set and
    // starts nothing. During destruction the weak pointer no longer locks, so the client's own
    // disconnect starts no search.
    connection.setInterruptionHandler(lost);
    connection.setInvalidationHandler(lost);
}

}  // namespace tessiva::extension
