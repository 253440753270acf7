#pragma once

#include <memory>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/webui/coordinator/CallbackMessageBuilders.h"
#include "app/webui/coordinator/URLFilterStatePushScheduler.h"
#include "app/webui/coordinator/WKWebViewAppLocator.h"

namespace tessiva::webui {

// Turns the application's events into pushes to the pages that show them. Each handler
// runs on the posting thread, before the post returns, and pushes in a fixed order;
// URL-filter changes are debounced and the state is assembled afresh before the push.
// The coordinator never asks whether a page is loaded: a callback service without a
// page drops the push, a page still loading receives it once ready.
class WebViewCallbackCoordinator {
public:
    struct Dependencies {
        std::shared_ptr<app::EventBus> eventBus;
        app::NotificationCenter* center = &app::NotificationCenter::defaultCenter();
        const WKWebViewAppLocator* locator = &WKWebViewAppLocator::shared();
        URLFilterStatePushScheduler::Assemble assembleURLFilterState;
        CallbackMessageBuilders builders;
        std::shared_ptr<runtime::Clock> clock = runtime::Clock::system();
        runtime::Executor executor = runtime::poolExecutor();  // where the URL-filter state is assembled
    };
    // Starts observing at once. Releasing the coordinator removes its observers: a post
    // made afterwards reaches nothing of it.
    explicit WebViewCallbackCoordinator(Dependencies dependencies);
    ~WebViewCallbackCoordinator();

    // The seventeen observed notification names, in registration order.
    static const std::vector<app::AppEvent>& observedEvents();

private:
    struct Pushes;
    void startObserving();

    std::shared_ptr<app::EventBus> eventBus_;
    app::NotificationCenter* center_;
    std::shared_ptr<Pushes> pushes_;
    std::shared_ptr<URLFilterStatePushScheduler> urlFilterStatePushScheduler_;
    std::vector<app::ObserverRegistration> observers_;
};

}  // namespace tessiva::webui
