#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/webui/controllers/ControlledHost.h"
#include "app/webui/rpc/ScriptPorts.h"
#include "platform/runtime/Clock.h"

namespace tessiva::webui {

// What a caller asks of a child window; a width or height of 0 or less keeps the size
// that the window's configuration gives.
struct ChildWindowRequest {
    std::string id;
    int width = 0;
    int height = 0;
    std::string title;
};

class ChildWindowError : public std::runtime_error {
public:
    enum class Kind { parentClosed, alreadyClosed };
    static ChildWindowError parentClosed(ModuleId parent);
    static ChildWindowError alreadyClosed(std::string windowId);

    Kind kind() const { return kind_; }
    std::optional<ModuleId> parent() const { return parent_; }
    const std::string& windowId() const { return windowId_; }

private:
    ChildWindowError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind_;
    std::optional<ModuleId> parent_;
    std::string windowId_;
};

// Why hidden hosts are kept.
struct IdleBlocker {
    enum class Kind { onboardingUp, childWindowOpen, busy };
    Kind kind;
    std::vector<ModuleId> modules;  // busy only
    std::string description() const;
    bool operator==(const IdleBlocker&) const = default;
};

class ChildWindowControlling {
public:
    virtual ~ChildWindowControlling() = default;
    virtual std::string openChildWindow(ModuleId parent, const ChildWindowRequest& request) = 0;
    virtual void closeChildWindow(const std::string& id) = 0;
};

// Keeps at most one host per web application, opens the user-rules editor as a child
// window of another application, and tears the hidden tray and settings hosts down once
// nothing has shown them for the idle time-out. Main thread only.
class WebViewAppsControllerImpl final : public app::WebViewAppsController,
                                        public ChildWindowControlling,
                                        public std::enable_shared_from_this<WebViewAppsControllerImpl> {
public:
    using HostFactory = std::function<std::shared_ptr<ControlledHost>(ModuleId)>;

    struct Dependencies {
        HostFactory hostFactory;
        double idleTimeoutSeconds = 15.0;
        std::function<void(const std::string&)> onChildWindowClosed;
        std::shared_ptr<runtime::Clock> clock;
        std::shared_ptr<MainQueue> mainQueue;  // where the idle check runs
    };
    static std::shared_ptr<WebViewAppsControllerImpl> make(Dependencies dependencies);

    void show(ModuleId module);
    void hide(ModuleId module);
    void preload(ModuleId module);
    void destroy(ModuleId module);

    std::string openChildWindow(ModuleId parent, const ChildWindowRequest& request) override;
    void closeChildWindow(const std::string& id) override;

    bool isAnyModuleWindowVisible() const;
    void recordShowIntent(ModuleId module);
    void completeShowIntent(ModuleId module);

    void scheduleIdleCheck();
    std::optional<IdleBlocker> idleBlocker() const;
    void reapIdleHosts();

    // The URL commands' view of the controller.
    void showSettings() override { show(ModuleId::settings); }
    void showOnboarding() override { show(ModuleId::onboarding); }

    std::shared_ptr<ControlledHost> host(ModuleId module) const;
    std::shared_ptr<ControlledHost> childWindow(const std::string& id) const;
    bool isIdleCheckPending() const { return idleTimer_ != nullptr; }

private:
    explicit WebViewAppsControllerImpl(Dependencies dependencies) : d_(std::move(dependencies)) {}
    std::shared_ptr<ControlledHost> makeHost(ModuleId module);
    void cancelIdleCheck();
    void idleTimeoutElapsed(uint64_t generation);

    Dependencies d_;
    std::map<ModuleId, std::shared_ptr<ControlledHost>> hosts_;
    std::map<ModuleId, int64_t> showIntents_;
    std::map<ModuleId, std::string> parentChildIndex_;
    std::map<std::string, std::shared_ptr<ControlledHost>> childWindows_;
    std::shared_ptr<runtime::TimerHandle> idleTimer_;
    uint64_t idleGeneration_ = 0;
};

}  // namespace tessiva::webui
