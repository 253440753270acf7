#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extension/popup/store/PopupStore.h"
#include "extension/popup/viewstate/PopupPresentation.h"

namespace tessiva::extension {

// What the popup draws, made from the store's states, and the view's only way to the
// store. Used on the main actor only: its observation and every forwarding task run
// on the main executor.
class PopupViewState : public std::enable_shared_from_this<PopupViewState> {
public:
    // Starts following the store at once. `canReportIssue`: whether a report of a site
    // can lead anywhere (a reports address is configured); without it the popup offers none.
    static std::shared_ptr<PopupViewState> make(std::shared_ptr<PopupStore> store, runtime::Executor mainExecutor,
                                                bool canReportIssue = true);
    // Stops following the store.
    ~PopupViewState();

    PopupViewState(const PopupViewState&) = delete;
    PopupViewState& operator=(const PopupViewState&) = delete;

    static PopupLayout layout(const Store::State& state);
    static InfoViewState popupStateValue(const Store::State& state);

    // The published values; every assignment tells the observers, also when the value
    // stays the same.
    const std::string& domain() const { return domain_; }
    bool isSystemPage() const { return isSystemPage_; }
    bool hasHealthCheckAttention() const { return hasHealthCheckAttention_; }
    bool isOnboardingCompleted() const { return isOnboardingCompleted_; }
    PopupLayout popupLayout() const { return popupLayout_; }
    InfoViewState popupState() const { return popupState_; }
    bool isProtectionEnabledForUrl() const { return isProtectionEnabledForUrl_; }
    int64_t adsBlocked() const { return adsBlocked_; }
    int64_t trackersBlocked() const { return trackersBlocked_; }
    bool canReportIssue() const { return canReportIssue_; }
    // True only while a store state is copied into the site switch's value.
    bool isUpdatingFromStore() const { return isUpdatingFromStore_; }

    void addObserver(std::function<void()> observer);

    // Forwards an action to the store in a task of its own; callers do not wait.
    void send(Store::Action action);
    // The popup has appeared.
    void popupDidAppear();
    // A value the site switch writes: forwarded as a toggle, never stored; nothing
    // while a store state is being applied.
    void siteSwitchWritten(bool on);

    // Ends the observation: later states change nothing.
    void stopObserving();

    // Copies a store state into the published values.
    void apply(const Store::State& state);

private:
    PopupViewState(std::shared_ptr<PopupStore> store, runtime::Executor mainExecutor, bool canReportIssue);
    void startObserving();

    static runtime::Task<void> observe(std::weak_ptr<PopupViewState> weak, std::shared_ptr<PopupStore> store);
    static runtime::Task<void> forward(std::shared_ptr<PopupStore> store, Store::Action action);

    template <class T>
    void assign(T& field, T value) {
        field = std::move(value);
        for (const auto& observer : observers_) observer();
    }

    std::string domain_;
    bool isSystemPage_ = true;
    bool hasHealthCheckAttention_ = false;
    bool isOnboardingCompleted_ = false;
    PopupLayout popupLayout_ = PopupLayout::domain;
    InfoViewState popupState_ = InfoViewState::base;
    bool isProtectionEnabledForUrl_ = true;
    int64_t adsBlocked_ = 0;
    int64_t trackersBlocked_ = 0;
    const bool canReportIssue_;

    std::shared_ptr<PopupStore> store_;
    runtime::Executor mainExecutor_;
    std::optional<runtime::TaskHandle> observationTask_;
    bool isUpdatingFromStore_ = false;
    std::vector<std::function<void()>> observers_;
};

}  // namespace tessiva::extension
