#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/settings/SafariPopupApi.h"
#include "app/storage/state/ExtensionStateObjects.h"
#include "extension/events/RunningAppStream.h"
#include "extension/host/TabStats.h"
#include "extension/popup/store/PopupStore.h"
#include "platform/runtime/Runtime.h"
#include "shared/locks/UnfairLock.h"

namespace tessiva::extension {

// The tab context the popup shows for a page address (none: no page).
Store::TabContext makeTabContext(std::optional<Store::SafariWindowToken> window, std::optional<std::string> url);

// Turns outside events into popup store actions: the main application's pushes (as
// the XPC client's delegate), its running state, and the active tab's context.
class ExternalEventsAdapter final : public app::SafariPopupApi,
                                    public std::enable_shared_from_this<ExternalEventsAdapter> {
public:
    // `executor` runs the tasks that hand pushes and running states to the store.
    static std::shared_ptr<ExternalEventsAdapter> make(std::shared_ptr<PopupStore> store,
                                                       std::shared_ptr<RunningAppStreaming> runningAppStream,
                                                       runtime::Executor executor = runtime::poolExecutor());
    ~ExternalEventsAdapter() override;

    // Pushes of the main application; each returns at once.
    void appStateChanged(const app::EBAAppState& state);
    void setLogLevel(int64_t level) override;
    void setTheme(int64_t theme) override;
    // The main application can be reached again: the store asks it for everything.
    void mainAppLinkRestored();

    // Starts following the running state; a second call does nothing.
    void startRunningAppObservation();

    // Hands the active tab's counters and context to the store; returns once the store
    // has taken them.
    runtime::Task<void> reportTabContext(TabStats stats, std::optional<Store::SafariWindowToken> window,
                                         std::optional<std::string> url);

private:
    ExternalEventsAdapter(std::shared_ptr<PopupStore> store, std::shared_ptr<RunningAppStreaming> runningAppStream,
                          runtime::Executor executor);
    void sendLater(Store::Action action);
    static runtime::Task<void> observe(std::weak_ptr<ExternalEventsAdapter> weak, std::shared_ptr<PopupStore> store,
                                       RunningStates states);

    std::shared_ptr<PopupStore> store_;
    std::shared_ptr<RunningAppStreaming> runningAppStream_;
    runtime::Executor executor_;
    UnfairLock lock_;
    std::optional<runtime::TaskHandle> runningAppTask_;
};

}  // namespace tessiva::extension
