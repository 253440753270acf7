/*
 * Turns the given services into callbacks that start a task and return at once, so the caller
 * never waits for the work or learns its result. Tasks run on the pool, except toolbar validation,
 * which goes to the main executor. The callbacks share ownership of what they call and so stay
 * usable after the ActorServices value is gone.
 */
#include "extension/principal/ActorWiring.h"

#include "extension/toolbar/Throttler.h"

namespace tessiva::extension {

namespace {

void start(runtime::Executor executor, runtime::Task<void> task) { runtime::spawn(std::move(executor), std::move(task)); }

// One task for both steps keeps their order: the purge starts only once the record is done, which
// two separate pool tasks would not ensure. The parameters are taken by value because the
// coroutine can outlive its caller's arguments.
runtime::Task<void> recordThenPurge(std::shared_ptr<PerTabStatsTracker> tracker, BrowserId pageKey,
                                    std::vector<std::string> urls, app::SafariBlockerType type,
                                    std::shared_ptr<BrowserPage> page) {
    co_await tracker->record(static_cast<int64_t>(pageKey), std::move(urls), type, std::move(page));
    co_await tracker->purgeStaleEntries();
}

// The tasks hold the throttler: a reset outlives the handler that asked for it.
runtime::Task<void> requestOn(std::shared_ptr<Throttler> throttler) { co_await throttler->request(); }
runtime::Task<void> resetOn(std::shared_ptr<Throttler> throttler) { co_await throttler->reset(); }

// Fits the throttler's coroutines to a plain interface: both calls return before the throttler has
// necessarily acted.
class ThrottlerRefresh final : public ToolbarRefreshThrottle {
public:
    explicit ThrottlerRefresh(std::shared_ptr<Throttler> throttler) : throttler_(std::move(throttler)) {}
    void request() override { start(runtime::poolExecutor(), requestOn(throttler_)); }
    void reset() override { start(runtime::poolExecutor(), resetOn(throttler_)); }

private:
    std::shared_ptr<Throttler> throttler_;
};

}  // namespace

HostActors wireActors(ActorServices s) {
    HostActors actors;
    auto tracker = s.tracker;
    actors.recordTabStats = [tracker](BrowserId key, std::vector<std::string> urls, app::SafariBlockerType type,
                                      std::shared_ptr<BrowserPage> page) {
        start(runtime::poolExecutor(), recordThenPurge(tracker, key, std::move(urls), type, std::move(page)));
    };
    auto reporter = s.reporter;
    actors.recordDailyStats = [reporter](BrowserId key, std::vector<std::string> urls, app::SafariBlockerType type) {
        start(runtime::poolExecutor(), reporter->record(static_cast<int64_t>(key), std::move(urls), type));
    };
    actors.resetPage = [tracker](BrowserId key, std::optional<std::string> url) {
        start(runtime::poolExecutor(), tracker->resetPage(static_cast<int64_t>(key), std::move(url)));
    };
    // Two independent tasks: neither waits for the other, so their order is open.
    actors.forgetPage = [tracker, reporter](BrowserId key) {
        start(runtime::poolExecutor(), tracker->forgetPage(static_cast<int64_t>(key)));
        start(runtime::poolExecutor(), reporter->forgetPage(static_cast<int64_t>(key)));
    };
    auto clock = s.clock;
    // Each call makes a throttler of its own around `fire`; only the clock is shared.
    actors.makeThrottle = [clock](std::function<void()> fire) -> std::shared_ptr<ToolbarRefreshThrottle> {
        return std::make_shared<ThrottlerRefresh>(Throttler::make(std::move(fire), Throttler::clockSleep(clock)));
    };
    auto validation = s.validation;
    auto main = s.mainExecutor;
    actors.validateToolbar = [validation, main](std::shared_ptr<BrowserWindow> window,
                                                ToolbarValidationHandler handler) {
        start(main, validation->validate(std::move(window), std::move(handler)));
    };
    return actors;
}

}  // namespace tessiva::extension
