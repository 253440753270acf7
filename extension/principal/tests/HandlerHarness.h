/*
 * Builds a SafariExtensionHandler whose collaborators are fakes, so that a test can call the
 * handler and then read what it passed on. Calls to the statistics and toolbar actors become lines
 * of text in one shared record, throttle calls become counts, and messages for the advanced-rules
 * handler are kept with their contents. The record is shared by the actor closures and the
 * harness, so it stays valid as long as either needs it. Picker sessions are shared too, between
 * the handler and the application object that starts the picker.
 */
#pragma once

#include <fstream>
#include <mutex>

#include "extension/browser/testing/InMemoryBrowser.h"
#include "extension/host/SafariAppImpl.h"
#include "extension/popup/testing/PopupFakes.h"
#include "platform/runtime/ManualClock.h"
#include "extension/principal/SafariExtensionHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension::testing {

// Remembers what the handler passed on to the advanced-rules handler.
class RecordingAdvancedHandler final : public AdvancedBlockerHandler {
public:
    // Name and contents are kept, the page is not. The lock lets messages come from several
    // threads.
    void messageReceived(const std::string& name, const std::shared_ptr<BrowserPage>&, const UserInfo& info) override {
        std::lock_guard guard(mutex);
        received.emplace_back(name, info);
    }
    std::mutex mutex;
    // Take `mutex` to read this while the handler may still be passing messages on.
    std::vector<std::pair<std::string, UserInfo>> received;
};

// Remembers what reached the statistics and toolbar actors.
struct RecordedActors {
    std::mutex mutex;
    // One list for the different kinds of call, so a test can also check their order, for example
    // a reset before a new count.
    std::vector<std::string> calls;
    EventCounter throttleRequests;
    EventCounter throttleResets;

    void add(std::string call) {
        std::lock_guard guard(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return calls;
    }
};

// Counts requests and resets and refreshes nothing, so a test sees each request the handler makes,
// not the fewer refreshes a real throttle might let through.
class RecordingThrottle final : public ToolbarRefreshThrottle {
public:
    explicit RecordingThrottle(std::shared_ptr<RecordedActors> record) : record_(std::move(record)) {}
    void request() override { record_->throttleRequests.add(); }
    void reset() override { record_->throttleResets.add(); }

private:
    std::shared_ptr<RecordedActors> record_;
};

inline HostActors recordingActors(const std::shared_ptr<RecordedActors>& record) {
    HostActors actors;
    // Only the number of addresses is written, not the addresses: two of them on page 7 give "tab
    // 7", the raw value of the type, then 2. The page object is ignored.
    actors.recordTabStats = [record](BrowserId key, std::vector<std::string> urls, app::SafariBlockerType type,
                                     std::shared_ptr<BrowserPage>) {
        record->add("tab " + std::to_string(key) + " " + std::string(app::rawValue(type)) + " " +
                    std::to_string(urls.size()));
    };
    actors.recordDailyStats = [record](BrowserId key, std::vector<std::string> urls, app::SafariBlockerType type) {
        record->add("daily " + std::to_string(key) + " " + std::string(app::rawValue(type)) + " " +
                    std::to_string(urls.size()));
    };
    actors.resetPage = [record](BrowserId key, std::optional<std::string> url) {
        // A page without an address is written as "none": page 7 gives "reset 7 none".
        record->add("reset " + std::to_string(key) + " " + url.value_or("none"));
    };
    actors.forgetPage = [record](BrowserId key) { record->add("forget " + std::to_string(key)); };
    // The refresh callback is dropped, so no throttle request leads to a toolbar validation here.
    actors.makeThrottle = [record](std::function<void()>) { return std::make_shared<RecordingThrottle>(record); };
    // Answers before returning, on the calling thread, with enabled and an empty badge.
    actors.validateToolbar = [record](std::shared_ptr<BrowserWindow>, ToolbarValidationHandler handler) {
        record->add("validate");
        handler(true, "");
    };
    return actors;
}

// A handler over fakes; the companion script is written when `script` is given.
struct HandlerHarness {
    tessiva::testing::TempDir dir{"extension-handler"};
    std::shared_ptr<FakeSafariApi> api = std::make_shared<FakeSafariApi>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<InMemoryBrowser> browser = std::make_shared<InMemoryBrowser>();
    std::shared_ptr<RecordingAdvancedHandler> advanced = std::make_shared<RecordingAdvancedHandler>();
    std::shared_ptr<RecordedActors> record = std::make_shared<RecordedActors>();
    std::shared_ptr<CompanionScript> companion;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // The one-minute limit is measured on `clock`, which the test holds, so expiry can be tested
    // without waiting.
    std::shared_ptr<ElementPickerSessions> pickerSessions =
        std::make_shared<ElementPickerSessions>(clock, std::chrono::minutes(1));
    // Gets the same sessions object as the handler below. With two separate ones the handler would
    // not know of a picker started through `safariApp`.
    std::shared_ptr<SafariAppImpl> safariApp = std::make_shared<SafariAppImpl>(browser, pickerSessions);
    std::unique_ptr<SafariExtensionHandler> handler;

    // Passing nullopt leaves the file missing, while an empty string creates an empty file: two
    // different cases for the companion script.
    explicit HandlerHarness(std::optional<std::string> script = "/* companion */") {
        const auto path = dir.path() / "brakvel-extra.js";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before CompanionScript gets the path.
        if (script) std::ofstream(path) << *script;
        companion = std::make_shared<CompanionScript>(path);
        handler = std::make_unique<SafariExtensionHandler>(HandlerServices{
            .safariApi = api,
            .sharedSettingsStorage = nullptr,
            .advancedBlockerHandler = advanced,
            .appDiscovery = discovery,
            .safariApp = safariApp,
            .companionScript = companion,
            .pickerSessions = pickerSessions,
            .actors = recordingActors(record),
        });
    }

    // What the popup's "block element" does: the picker's start message to the active
    // page of the active window.
    void startPickerOnActivePage() {
        // The coroutine uses `this` through the lambda's capture, and the lambda is a temporary.
        // That holds because blockOn waits for the result within the same full expression.
        auto page = runtime::blockOn(runtime::poolExecutor(), [this]() -> runtime::Task<std::shared_ptr<SafariPage>> {
            auto window = co_await safariApp->activeWindow();
            co_return co_await safariApp->activePage(window);
        }());
        // Without an active page nothing is sent and nothing fails, so a test has to set up a
        // window with a page first.
        if (page) page->dispatchMessageToScript("blockElementPing");
    }
};

}  // namespace tessiva::extension::testing
