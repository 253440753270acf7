/*
 * Eight threads ask for the process-wide container at the same moment, and one page is then
 * followed through the container they all got. The environment puts fakes in place of the browser,
 * the main application and its discovery, and its statistics store fails to open. Two blocked
 * addresses go into the per-tab tracker, toolbar validation turns them into a badge, and closing
 * the page takes them away again. Container work runs partly on the world's own main thread and
 * partly on the pool, so the test waits for state to arrive before checking it.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "engine/ConverterRuleParser.h"
#include "extension/principal/DIContainer.h"
#include "extension/principal/tests/HandlerHarness.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::extension {
namespace {

using namespace testing;

// The main application is running from the start.
class RunningNow final : public RunningAppStreaming {
public:
    RunningStates runningStates() override {
        runtime::AsyncStream<bool> values;
        // The value is sent before anyone observes the stream, so the stream must keep it until
        // the container starts reading.
        values.send(true);
        return RunningStates(values, nullptr);
    }
};

struct ContainerWorld {
    tessiva::testing::TempDir dir{"extension-container"};
    asio::io_context main;
    // io_context::run returns as soon as it has no work. The guard keeps the main thread in it
    // before the container has posted anything and between its tasks.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{main.get_executor()};
    // The thread uses `main` at once, so it must stay declared after `main` and `work`: members
    // are initialized in the order of their declaration.
    std::thread mainThread{[this] { main.run(); }};
    std::shared_ptr<InMemoryBrowser> browser = std::make_shared<InMemoryBrowser>();
    std::shared_ptr<FakeSafariApi> api = std::make_shared<FakeSafariApi>();

    ContainerEnvironment environment() {
        ContainerEnvironment e;
        e.browser = browser;
        e.safariApiInteractor = api;
        e.mainAppDiscovery = std::make_shared<FakeDiscovery>();
        e.mainExecutor = main.get_executor();
        e.companionScriptPath = dir.path() / "brakvel-extra.js";
        e.webExtension = std::make_shared<engine::WebExtension>(
            dir.path(), std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4));
        e.sharedSettingsStorage = std::make_shared<app::SharedSettingsStorageImpl>(
            std::make_shared<platform::UserDefaults>("container.group", dir.path() / "prefs"));
        // Building the container has to survive this exception. Its text, "disk gone", comes back
        // in the log line the test looks for.
        e.makeStatisticsStore = []() -> std::shared_ptr<app::StatisticsStore> {
            throw app::StatisticsStoreError(app::StatisticsStoreError::Kind::failedToLoadStore, "disk gone");
        };
        e.runningAppStream = std::make_shared<RunningNow>();
        e.setUpDiagnostics = false;
        return e;
    }

    // The container lives for the process and keeps observing; its main actor stops
    // with the test.
    ~ContainerWorld() {
        // The guard still holds work, so only stop() makes run() return. The join must come before
        // the members go, as the thread runs inside `main`.
        main.stop();
        mainThread.join();
    }
};

runtime::Task<void> waitUntilProtecting(std::shared_ptr<PopupStore> store) {
    // Subscribing comes before reading the current state: a change between the two then waits in
    // the subscription instead of being missed.
    StateSubscription states = co_await store->states();
    Store::State state = co_await store->state();
    while (!(state.mainAppRunning && state.protectionEnabled)) {
        std::optional<Store::State> next = co_await states.next();
        // The stream ended without the wanted state. The caller goes on, and its own expectations
        // show the failure.
        if (!next) co_return;
        state = std::move(*next);
    }
}

runtime::Task<std::pair<bool, std::string>> validate(std::shared_ptr<ToolbarValidation> validation,
                                                     std::shared_ptr<BrowserWindow> window) {
    // The callback writes into this local by reference, so it has to run before validate()
    // completes. If it is not called, the answer stays false with an empty badge.
    std::pair<bool, std::string> answer;
    co_await validation->validate(window, [&answer](bool enabled, std::string badge) {
        answer = {enabled, std::move(badge)};
    });
    co_return answer;
}

TEST(DIContainer, BuiltOnceUnderConcurrentFirstHandlersAndCountsWithoutStatisticsStore) {
    ContainerWorld world;
    // The fake's state is set before any thread builds the container, so the container cannot see
    // an earlier one.
    world.api->state.isProtectionEnabled = true;
    world.api->state.lastCheckTime = 10;
    tessiva::testing::ScopedLogCapture log;

    std::atomic<int> built{0};
    std::vector<DIContainer*> seen(8, nullptr);
    std::vector<std::thread> handlers;
    for (size_t i = 0; i < seen.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes its
        // own element of `seen`, so the vector needs no lock, and the joins below make the writes
        // visible here.
        handlers.emplace_back([&, i] {
            seen[i] = &DIContainer::shared([&] {
                // Runs once per build. With a race in the first call the count would be above 1,
                // which is why it is atomic.
                ++built;
                return world.environment();
            });
            SafariExtensionHandler handler(seen[i]->handlerServices());
        });
    }
    for (auto& t : handlers) t.join();
    EXPECT_EQ(built.load(), 1);
    for (auto* container : seen) EXPECT_EQ(container, seen[0]);
    DIContainer& container = *seen[0];
    EXPECT_TRUE(log.contains("Failed to initialize SharedStatisticsStore in Glimmerpop: disk gone"));

    // The per-tab counts and the badge do not need the statistics store.
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    auto window = std::make_shared<InMemoryWindow>(std::make_shared<InMemoryTab>(page));
    world.browser->setActiveWindow(window);
    // The application's state reaches the store asynchronously. Without this wait the validation
    // could still find protection off.
    runtime::blockOn(runtime::poolExecutor(), waitUntilProtecting(container.popupStore));
    // Two addresses on one page give the badge "2" below.
    runtime::blockOn(runtime::poolExecutor(),
                     container.perTabStatsTracker->record(static_cast<int64_t>(page->id()),
                                                          {"https://ads.test/a.js", "https://ads.test/b.js"},
                                                          app::SafariBlockerType::general, page));
    auto [enabled, badge] = runtime::blockOn(runtime::poolExecutor(), validate(container.toolbarValidation, window));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(badge, "2");
    EXPECT_EQ(window->item->image(), ToolbarImage::on);

    // The browser closes the tab: the page's counts are gone.
    SafariExtensionHandler handler(container.handlerServices());
    handler.pageClosed(page);
    // The test does not count on the tracker having dropped the page when pageClosed returns, so
    // it asks for this key until no stats come back. Only then is the badge checked, and it is
    // empty rather than "0".
    const auto key = static_cast<int64_t>(page->id());
    while (runtime::blockOn(runtime::poolExecutor(), container.perTabStatsTracker->stats(key))) std::this_thread::yield();
    auto [enabledAfter, badgeAfter] = runtime::blockOn(runtime::poolExecutor(), validate(container.toolbarValidation, window));
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(badgeAfter, "");
}

}  // namespace
}  // namespace tessiva::extension
