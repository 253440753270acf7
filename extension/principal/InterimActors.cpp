/*
 * Fills the handler's table of actors with functions that keep no counts: the two recorders drop
 * their arguments and share one warning, a page reset does nothing, and toolbar refreshes go
 * straight through. Only toolbar validation does real work, in a task on the pool executor that
 * sets the item's image and then calls the handler.
 */
#include "extension/principal/InterimActors.h"

#include <mutex>

#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

class ImmediateThrottle final : public ToolbarRefreshThrottle {
public:
    explicit ImmediateThrottle(std::function<void()> fire) : fire_(std::move(fire)) {}
    // Runs the callback on the caller's thread before returning, so nothing is ever pending and
    // reset() has nothing to drop.
    void request() override { fire_(); }
    void reset() override {}

private:
    std::function<void()> fire_;
};

void sayCountsNotKept() {
    static std::once_flag said;
    std::call_once(said, [] { LogWarn("Blocking statistics are not built: blocked resources are not counted"); });
}

// Takes its arguments by value because the task runs on after validateToolbar has returned.
runtime::Task<void> validate(std::shared_ptr<app::SharedSettingsStorage> settings,
                             std::shared_ptr<BrowserWindow> window, ToolbarValidationHandler handler) {
    std::shared_ptr<ToolbarItem> item = co_await window->toolbarItem();
    if (!item) {
        handler(false, "");
        co_return;
    }
    item->setImage(settings->protectionEnabled() ? ToolbarImage::on : ToolbarImage::off);
    handler(true, "");
}

}  // namespace

HostActors makeInterimActors(std::shared_ptr<app::SharedSettingsStorage> settings) {
    HostActors actors;
    actors.recordTabStats = [](BrowserId, std::vector<std::string>, app::SafariBlockerType,
                               std::shared_ptr<BrowserPage>) { sayCountsNotKept(); };
    actors.recordDailyStats = [](BrowserId, std::vector<std::string>, app::SafariBlockerType) { sayCountsNotKept(); };
    actors.resetPage = [](BrowserId, std::optional<std::string>) {};
    actors.makeThrottle = [](std::function<void()> fire) { return std::make_shared<ImmediateThrottle>(std::move(fire)); };
    actors.validateToolbar = [settings](std::shared_ptr<BrowserWindow> window, ToolbarValidationHandler handler) {
        runtime::spawn(runtime::poolExecutor(), validate(settings, std::move(window), std::move(handler)));
    };
    return actors;
}

}  // namespace tessiva::extension
