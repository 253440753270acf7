/*
 * Funnels three outside sources into one popup store as actions. Pushes from the main application
 * and running states are handed over by tasks spawned on the executor, so their callers never wait
 * for the store, while a tab report is awaited by its caller. The spawned tasks share ownership of
 * the store and do not own the adapter, so they neither depend on it nor keep it alive. A tab
 * report first has its address reduced to a domain and a system-page flag.
 */
#include "extension/events/ExternalEventsAdapter.h"

#include <glib.h>

#include <mutex>

namespace tessiva::extension {

namespace {

// The browser's extension store: no extension may script its pages.
bool isExtensionStore(const std::string& host, const std::string& path) {
    // The slash in the prefix test keeps the match to a whole path segment: "/webstore/category"
    // belongs to the store, "/webstorefront" does not, and "/search" on the same host stays an
    // ordinary page.
    return host == "chromewebstore.google.com" ||
           (host == "chrome.google.com" && (path == "/webstore" || path.starts_with("/webstore/")));
}

}  // namespace

Store::TabContext makeTabContext(std::optional<Store::SafariWindowToken> window, std::optional<std::string> url) {
    Store::TabContext context;
    context.windowToken = window;
    // Without an address the context keeps its window token, leaves `url` unset and counts as a
    // system page.
    if (!url) {
        context.domain = "";
        context.isSystemPage = true;
        return context;
    }
    // Split as written: a reference without a scheme still has its parts.
    gchar* scheme = nullptr;
    gchar* host = nullptr;
    gchar* path = nullptr;
    g_uri_split(url->c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, nullptr, &path, nullptr, nullptr,
                nullptr);
    std::string schemeText = scheme ? scheme : "";
    const std::string hostText = host ? host : "";
    const std::string pathText = path ? path : "";
    // The texts were copied above, so GLib's buffers can go; g_free accepts null.
    g_free(scheme);
    g_free(host);
    g_free(path);
    for (char& c : schemeText) c = g_ascii_tolower(c);
    // Only web pages are sites: the browser's own pages, extension pages, sources,
    // local files and the store are pages the extension does not filter, and no rule
    // may be made for them.
    const bool web = schemeText == "http" || schemeText == "https";
    // An http address without a host fails this test and is treated like any other scheme, as a
    // system page.
    if (web && !hostText.empty()) {
        context.domain = hostText;
        context.isSystemPage = isExtensionStore(hostText, pathText);
    } else if (!schemeText.empty()) {
        context.domain = schemeText + "://";
        context.isSystemPage = true;
    } else {
        context.domain = "://";
        context.isSystemPage = true;
    }
    // Moved last, because the split above reads the text; the context carries the address exactly
    // as it came.
    context.url = std::move(url);
    return context;
}

// The constructor is private, which std::make_shared could not reach. Shared ownership is
// required, since the observation is started with weak_from_this().
std::shared_ptr<ExternalEventsAdapter> ExternalEventsAdapter::make(std::shared_ptr<PopupStore> store,
                                                                   std::shared_ptr<RunningAppStreaming> runningAppStream,
                                                                   runtime::Executor executor) {
    return std::shared_ptr<ExternalEventsAdapter>(
        new ExternalEventsAdapter(std::move(store), std::move(runningAppStream), std::move(executor)));
}

ExternalEventsAdapter::ExternalEventsAdapter(std::shared_ptr<PopupStore> store,
                                             std::shared_ptr<RunningAppStreaming> runningAppStream,
                                             runtime::Executor executor)
    : store_(std::move(store)), runningAppStream_(std::move(runningAppStream)), executor_(std::move(executor)) {}

// The observation may be waiting for a state that never comes; cancelling ends that wait. The
// destructor can run meanwhile because the task holds only a weak reference.
ExternalEventsAdapter::~ExternalEventsAdapter() {
    if (runningAppTask_) runningAppTask_->cancel();
}

namespace {

// Both parameters are taken by value and live in the coroutine, so a send already spawned can
// finish after the adapter is gone.
runtime::Task<void> sendAction(std::shared_ptr<PopupStore> store, Store::Action action) {
    co_await store->send(std::move(action));
}

}  // namespace

void ExternalEventsAdapter::sendLater(Store::Action action) {
    runtime::spawn(executor_, sendAction(store_, std::move(action)));
}

void ExternalEventsAdapter::appStateChanged(const app::EBAAppState& state) {
    sendLater(Store::action::AppStateChanged{
        Store::AppStateSnapshot{state.isProtectionEnabled, state.lastCheckTime, state.logLevel, state.theme}});
}

// The codes go to the store as received; the reducer decides which it accepts.
void ExternalEventsAdapter::setLogLevel(int64_t level) {
    sendLater(Store::action::LogLevelChanged{static_cast<LogLevel>(level)});
}

void ExternalEventsAdapter::setTheme(int64_t theme) {
    sendLater(Store::action::ThemeChanged{static_cast<app::Theme>(theme)});
}

void ExternalEventsAdapter::mainAppLinkRestored() { sendLater(Store::action::MainAppLinkRestored{}); }

void ExternalEventsAdapter::startRunningAppObservation() {
    std::lock_guard guard(lock_);
    // Check and spawn happen under one lock, so two simultaneous calls cannot subscribe twice. The
    // handle is never cleared, so an observation that has ended is not started again.
    if (runningAppTask_) return;
    runningAppTask_ = runtime::spawn(executor_, observe(weak_from_this(), store_, runningAppStream_->runningStates()));
}

// Static, with the store passed in, so that a waiting observation does not own the adapter.
runtime::Task<void> ExternalEventsAdapter::observe(std::weak_ptr<ExternalEventsAdapter> weak,
                                                   std::shared_ptr<PopupStore> store, RunningStates states) {
    for (;;) {
        std::optional<bool> running;
        try {
            running = co_await states.next();
        } catch (const std::exception&) {
            co_return;  // cancelled
        }
        // An empty value means the stream has ended. The weak check stops forwarding once the
        // adapter is gone, even though the store is still held here.
        if (!running || weak.expired()) co_return;
        Store::Action changed = Store::action::MainAppRunningChanged{*running};
        // Waiting for each send before asking for the next state keeps the states in order.
        co_await store->send(std::move(changed));
    }
}

// The body reaches `store_` through the adapter, so the caller has to keep the adapter alive while
// the task runs.
runtime::Task<void> ExternalEventsAdapter::reportTabContext(TabStats stats,
                                                            std::optional<Store::SafariWindowToken> window,
                                                            std::optional<std::string> url) {
    Store::Action updated = Store::action::TabContextUpdated{std::move(stats), makeTabContext(window, std::move(url))};
    co_await store_->send(std::move(updated));
}

}  // namespace tessiva::extension
