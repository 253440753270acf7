/*
 * Owns the hosts of the web modules and their child windows, and destroys the tray and settings
 * hosts after a period without use. Hosts report shows and hides through a callback that cancels
 * or restarts the idle timer. When the timer fires, it hops to the main queue, where outdated
 * checks are dropped and the blockers are tested again before the teardown. No lock is taken here,
 * so calls belong on the main queue too.
 */
#include "app/webui/controllers/WebViewAppsControllerImpl.h"

#include <fmt/format.h>

#include "app/webui/controllers/Geometry.h"
#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

// A host can reach these states while still listed in hosts_, so finding an entry does not prove
// it usable.
bool isGone(const ControlledHost& host) {
    return host.state() == HostState::tearingDown || host.state() == HostState::destroyed;
}

// A minimised window counts as in use, since the user can still bring it back.
bool isUp(const ControlledHost& host) { return host.isWindowVisible() || host.isWindowMiniaturized(); }

}  // namespace

ChildWindowError ChildWindowError::parentClosed(ModuleId parent) {
    ChildWindowError error(Kind::parentClosed, fmt::format("parentClosed(parent: {})", rawValue(parent)));
    error.parent_ = parent;
    return error;
}

ChildWindowError ChildWindowError::alreadyClosed(std::string windowId) {
    // The message is formatted before the id is moved into the error on the next line.
    ChildWindowError error(Kind::alreadyClosed, fmt::format("alreadyClosed(windowId: {})", windowId));
    error.windowId_ = std::move(windowId);
    return error;
}

std::string IdleBlocker::description() const {
    switch (kind) {
        case Kind::onboardingUp: return "onboarding is up";
        case Kind::childWindowOpen: return "a child window is open";
        case Kind::busy: {
            std::string text = "busy: ";
            for (size_t i = 0; i < modules.size(); ++i) text += (i ? "," : "") + std::string(rawValue(modules[i]));
            return text;
        }
    }
    return {};
}

// A shared_ptr must own the controller: without one, weak_from_this() is empty and the host
// callbacks and idle checks would do nothing.
std::shared_ptr<WebViewAppsControllerImpl> WebViewAppsControllerImpl::make(Dependencies dependencies) {
    return std::shared_ptr<WebViewAppsControllerImpl>(new WebViewAppsControllerImpl(std::move(dependencies)));
}

std::shared_ptr<ControlledHost> WebViewAppsControllerImpl::makeHost(ModuleId module) {
    auto host = d_.hostFactory(module);
    // The controller owns the host and the host holds this callback, so a strong reference would
    // be a cycle that keeps both alive.
    host->setOnIdleActivity([weak = weak_from_this()](ModuleId, bool active) {
        auto self = weak.lock();
        if (!self) return;
        if (active)
            self->cancelIdleCheck();
        else
            self->scheduleIdleCheck();
    });
    return host;
}

std::shared_ptr<ControlledHost> WebViewAppsControllerImpl::host(ModuleId module) const {
    auto it = hosts_.find(module);
    return it == hosts_.end() ? nullptr : it->second;
}

std::shared_ptr<ControlledHost> WebViewAppsControllerImpl::childWindow(const std::string& id) const {
    auto it = childWindows_.find(id);
    return it == childWindows_.end() ? nullptr : it->second;
}

void WebViewAppsControllerImpl::show(ModuleId module) {
    auto existing = host(module);
    if (existing && isGone(*existing)) {
        LogInfo(fmt::format("show: discarding a torn-down host module={}", rawValue(module)));
        // Silences the old host, so that a late hide from it cannot restart the idle timer while
        // its replacement is in use.
        existing->setOnIdleActivity(nullptr);
        existing = nullptr;
    }
    if (module != ModuleId::tray)
        if (auto tray = host(ModuleId::tray)) tray->hide();
    if (!existing) existing = makeHost(module);
    // Stored before show(), so a callback made during the show already finds the host.
    hosts_[module] = existing;
    existing->show();
}

void WebViewAppsControllerImpl::hide(ModuleId module) {
    if (auto h = host(module)) h->hide();
}

void WebViewAppsControllerImpl::preload(ModuleId module) {
    if (hosts_.count(module)) return;
    auto h = makeHost(module);
    hosts_[module] = h;
    h->loadEntryIfNeeded();
    // A preloaded host has not been shown and so has no hide to report; the countdown must start
    // here.
    scheduleIdleCheck();
}

void WebViewAppsControllerImpl::destroy(ModuleId module) {
    auto it = hosts_.find(module);
    if (it == hosts_.end()) return;
    auto h = std::move(it->second);
    // Unlisted before the teardown, so code called from it cannot look the host up; the local
    // pointer keeps it alive until the end.
    hosts_.erase(it);
    h->setOnIdleActivity(nullptr);
    h->teardown();
}

// A parent has at most one child window. A second request shows the existing one and returns its
// id, not the id in the request.
std::string WebViewAppsControllerImpl::openChildWindow(ModuleId parent, const ChildWindowRequest& request) {
    if (auto it = parentChildIndex_.find(parent); it != parentChildIndex_.end()) {
        if (auto child = childWindow(it->second)) child->show();
        return it->second;
    }
    auto parentHost = host(parent);
    if (!parentHost || isGone(*parentHost)) throw ChildWindowError::parentClosed(parent);
    auto child = makeHost(ModuleId::userrules);
    child->setWindowTitle(request.title);
    // Without a positive width and height the window keeps its own size.
    if (request.width > 0 && request.height > 0) child->setWindowContentSize({double(request.width), double(request.height)});
    const Rect parentFrame = parentHost->windowFrame();
    // Read after the resize, so that the new size is centred: a parent at x 100, 800 wide, has its
    // middle at 500, which puts a child 400 wide at x 300.
    Rect frame = child->windowFrame();
    frame.x = geometry::midX(parentFrame) - 0.5 * frame.width;
    frame.y = geometry::midY(parentFrame) - 0.5 * frame.height;
    child->setWindowFrame(frame);
    childWindows_[request.id] = child;
    parentChildIndex_[parent] = request.id;
    child->show();
    return request.id;
}

void WebViewAppsControllerImpl::closeChildWindow(const std::string& id) {
    auto it = childWindows_.find(id);
    if (it == childWindows_.end()) throw ChildWindowError::alreadyClosed(id);
    auto child = std::move(it->second);
    childWindows_.erase(it);
    child->setOnIdleActivity(nullptr);
    child->teardown();
    // The index is keyed by parent, so the id is searched by value. A stale entry would make
    // openChildWindow return the id of a closed window. Erasing invalidates p, hence the break.
    for (auto p = parentChildIndex_.begin(); p != parentChildIndex_.end(); ++p)
        if (p->second == id) {
            parentChildIndex_.erase(p);
            break;
        }
    // Called once both maps have dropped the window, so the handler can already open a new one for
    // the same parent.
    if (d_.onChildWindowClosed) d_.onChildWindowClosed(id);
    scheduleIdleCheck();
}

bool WebViewAppsControllerImpl::isAnyModuleWindowVisible() const {
    for (ModuleId module : {ModuleId::tray, ModuleId::settings, ModuleId::onboarding})
        if (auto h = host(module); h && h->isWindowVisible()) return true;
    return false;
}

// Intents are counted, and keep the module from being reaped before its window is up. Two records
// need two completions: the first lowers the count to 1, the second removes it and starts the
// countdown.
void WebViewAppsControllerImpl::recordShowIntent(ModuleId module) {
    ++showIntents_[module];
    cancelIdleCheck();
}

void WebViewAppsControllerImpl::completeShowIntent(ModuleId module) {
    auto it = showIntents_.find(module);
    if (it == showIntents_.end()) return;
    if (it->second > 1) {
        --it->second;
        return;
    }
    showIntents_.erase(it);
    scheduleIdleCheck();
}

std::optional<IdleBlocker> WebViewAppsControllerImpl::idleBlocker() const {
    if (auto onboarding = host(ModuleId::onboarding); onboarding && isUp(*onboarding))
        return IdleBlocker{IdleBlocker::Kind::onboardingUp, {}};
    for (const auto& [id, child] : childWindows_)
        if (isUp(*child)) return IdleBlocker{IdleBlocker::Kind::childWindowOpen, {}};
    // Lists just the modules that reaping would destroy; a pending intent blocks even when no host
    // exists yet.
    std::vector<ModuleId> busy;
    for (ModuleId module : {ModuleId::tray, ModuleId::settings}) {
        auto intents = showIntents_.find(module);
        auto h = host(module);
        if ((intents != showIntents_.end() && intents->second > 0) || (h && isUp(*h))) busy.push_back(module);
    }
    if (!busy.empty()) return IdleBlocker{IdleBlocker::Kind::busy, busy};
    return std::nullopt;
}

void WebViewAppsControllerImpl::cancelIdleCheck() {
    if (idleTimer_) idleTimer_->cancel();
    idleTimer_ = nullptr;
    // Raised even without a timer, because a fired one may already have queued its block: a check
    // made at generation 7 finds 8 and returns.
    ++idleGeneration_;
}

// Restarts the full delay. While something blocks, no timer runs; a later hide, child close or
// completed intent has to call this again.
void WebViewAppsControllerImpl::scheduleIdleCheck() {
    cancelIdleCheck();
    if (idleBlocker()) return;
    const uint64_t generation = idleGeneration_;
    const auto delay = std::chrono::duration_cast<runtime::Clock::Duration>(
        std::chrono::duration<double>(d_.idleTimeoutSeconds));
    // The timer's callback only passes the weak pointer on, so the controller is locked and used
    // on the main queue alone.
    idleTimer_ = d_.clock->schedule(delay, [weak = weak_from_this(), queue = d_.mainQueue, generation] {
        queue->async([weak, generation] {
            if (auto self = weak.lock()) self->idleTimeoutElapsed(generation);
        });
    });
}

void WebViewAppsControllerImpl::idleTimeoutElapsed(uint64_t generation) {
    // A check cancelled after its timer fired finds a newer generation.
    if (generation != idleGeneration_) return;
    reapIdleHosts();
}

void WebViewAppsControllerImpl::reapIdleHosts() {
    idleTimer_ = nullptr;
    // Tested again because a window may have come up since the timer was set.
    if (auto blocker = idleBlocker()) {
        LogDebug("idle check skipped — " + blocker->description());
        return;
    }
    LogInfo("idle for " + geometry::decimalText(d_.idleTimeoutSeconds) + "s — destroying idle module windows");
    // destroy() ignores a module without a host, so neither call needs a check.
    destroy(ModuleId::tray);
    destroy(ModuleId::settings);
}

}  // namespace tessiva::webui
