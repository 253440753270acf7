/*
 * Stands in for real hosts, time and the main thread, so that the apps controller can be tested
 * without windows or waiting. The harness's factory builds a FakeHost for each request and keeps
 * it in a list; the controller drives the host, and the host's show and hide call back into the
 * controller through the idle callback. Timers fire when the clock is advanced, and work they
 * queue runs when the queue is drained.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/settings/UserSettings.h"
#include "app/webui/controllers/StatusBarItemController.h"
#include "app/webui/controllers/WebViewAppsControllerImpl.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui::testing {

// A host whose window is a few fields; show and hide report to the controller as a real
// host does.
class FakeHost final : public ControlledHost {
public:
    explicit FakeHost(ModuleId module) : module_(module) {
        // Starts from the module's configured frame, so a test can tell a size that was kept from
        // one that was requested.
        frame = ModuleWindowConfiguration::forModule(module).contentFrame;
    }
    ModuleId module() const override { return module_; }
    HostState state() const override { return state_; }
    void show() override {
        // A destroyed host ignores show and hide, so neither the counter nor the callback reacts
        // after teardown.
        if (state_ == HostState::destroyed) return;
        ++shows;
        visible = true;
        state_ = HostState::shown;
        // Reported last, so a controller that queries the host from the callback sees the new
        // state. True stands for shown, false for hidden.
        if (onIdle_) onIdle_(module_, true);
    }
    void hide() override {
        if (state_ == HostState::destroyed) return;
        visible = false;
        state_ = HostState::hidden;
        if (onIdle_) onIdle_(module_, false);
    }
    bool loadEntryIfNeeded() override {
        // Counts each call, including those that find the entry loaded, so a test can detect an
        // unwanted preload.
        ++loads;
        if (state_ == HostState::unloaded) state_ = HostState::ready;
        return true;
    }
    // Leaves the idle callback in place and doesn't call it; an empty callback afterwards
    // therefore shows that the controller removed it.
    void teardown() override {
        visible = false;
        state_ = HostState::destroyed;
        ++teardowns;
    }
    void setOnIdleActivity(std::function<void(ModuleId, bool)> callback) override { onIdle_ = std::move(callback); }
    bool isWindowVisible() const override { return visible; }
    bool isWindowMiniaturized() const override { return miniaturized; }
    Rect windowFrame() const override { return frame; }
    void setWindowFrame(const Rect& f) override { frame = f; }
    void setWindowTitle(const std::string& t) override { title = t; }
    void setWindowContentSize(const Size& s) override {
        frame.width = s.width;
        frame.height = s.height;
    }
    void setWindowStandalone(bool s) override { standalone = s; }

    // Enters the state without counting a teardown, for tests of a host that is still in the map
    // but no longer usable.
    void markTearingDown() { state_ = HostState::tearingDown; }
    bool hasIdleCallback() const { return bool(onIdle_); }

    bool visible = false;
    bool miniaturized = false;
    bool standalone = false;
    Rect frame;
    std::string title;
    int shows = 0, loads = 0, teardowns = 0;

private:
    ModuleId module_;
    HostState state_ = HostState::unloaded;
    std::function<void(ModuleId, bool)> onIdle_;
};

// The controller over fake hosts, a manual clock and a main queue the test drains.
struct ControllerHarness {
    explicit ControllerHarness(std::function<void(const std::string&)> onClosed = {}) {
        WebViewAppsControllerImpl::Dependencies d;
        // Captures this, so the harness must stay where it was built. The list holds a reference
        // to each host in order of creation, which keeps them alive after the controller lets go.
        d.hostFactory = [this](ModuleId module) {
            auto host = std::make_shared<FakeHost>(module);
            built.push_back(host);
            return host;
        };
        d.onChildWindowClosed = std::move(onClosed);
        d.clock = clock;
        d.mainQueue = queue;
        controller = WebViewAppsControllerImpl::make(std::move(d));
    }
    std::shared_ptr<FakeHost> host(ModuleId module) const {
        // The cast holds because the factory builds nothing but FakeHost; a module without a host
        // gives an empty pointer. Needs a live controller.
        return std::static_pointer_cast<FakeHost>(controller->host(module));
    }
    // The order matters: a fired timer merely queues the idle check, and the drain then runs it.
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        queue->drain();
    }
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<FakeMainQueue> queue = std::make_shared<FakeMainQueue>();
    std::vector<std::shared_ptr<FakeHost>> built;
    std::shared_ptr<WebViewAppsControllerImpl> controller;
};

}  // namespace tessiva::webui::testing
