#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/host/MainAppApi.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"
#include "shared/logger/LogBursts.h"
#include "xpc/XPCConnection.h"
#include "xpc/XPCGateClient.h"

namespace tessiva::extension {

// The extension's one client of the main application's API. It finds the main
// application through the login helper's gate, sends each call over the connection the
// gate hands out and takes the main application's pushes on the same connection, for
// its delegate. Every call gets exactly one reply: the main application's, or at once a
// substitute with linkTimeout when the main application cannot be reached. No call is
// retried; the link is: once a call found no way to a running main application, or the
// connection to it ended, the client looks it up again after 1 s, then after twice the
// last wait (at most 16 s) while the main program runs, and tells its delegate once the
// main application answered it.
class ExtensionSafariApiClientImpl final : public ExtensionSafariApiClientManager,
                                           public xpc::XPCGateClientDelegate,
                                           public std::enable_shared_from_this<ExtensionSafariApiClientImpl> {
public:
    struct Options {
        // The gate's service; empty: the login helper's.
        std::string gate;
        // Whether the main program runs; empty: its instance lock, probed without taking it.
        std::function<bool()> mainAppRunningProvider;
        std::shared_ptr<runtime::Clock> clock = runtime::Clock::system();
    };

    // Connects nothing: the first call does.
    static std::shared_ptr<ExtensionSafariApiClientImpl> create(Options options);
    static std::shared_ptr<ExtensionSafariApiClientImpl> create() { return create(Options()); }
    // Closes the connections to the gate and to the main application.
    ~ExtensionSafariApiClientImpl() override;

    // Held weakly and read afresh for each push.
    void setDelegate(std::weak_ptr<ExtensionSafariApiClientDelegate> delegate);

    void appStateAfter(double after, Reply<std::optional<app::EBAAppState>> reply) override;
    void appState(Reply<std::optional<app::EBAAppState>> reply) override;
    void getCurrentFilteringState(std::string url, Reply<std::optional<app::EBACurrentFilteringState>> reply) override;
    void getExtraState(std::string url, Reply<bool> reply) override;
    void popupPresentationState(Reply<bool> reply) override;
    void isOnboardingCompleted(Reply<bool> reply) override;
    void setProtectionStatus(bool enabled, Reply<double> reply) override;
    void setFilteringStatus(std::string url, bool isEnabled, Reply<double> reply) override;
    void addRule(std::string rule, std::string pageUrl, Reply<> reply) override;
    void reportSite(std::string url, Reply<std::optional<std::string>> reply) override;
    void openSafariSettings(Reply<> reply) override;
    void telemetryPageViewEvent(std::string screenName, Reply<> reply) override;
    void telemetryActionEvent(std::string screenName, std::string action, Reply<> reply) override;
    void notifyWindowOpened(Reply<> reply) override;

    // The main application's pushes, logged and handed to the delegate.
    void appStateChanged(const app::EBAAppState& state);
    void setLogLevel(int64_t level);
    void setTheme(int64_t theme);

    // Exports the pushes and declares the main application's API on each new
    // connection to it.
    void configureServiceConnection(xpc::XPCConnection& connection) override;

    using Block = std::function<void(std::shared_ptr<xpc::XPCRemoteProxy> proxy)>;
    // The gate routine: hands `block` the main application's proxy, or runs `otherwise`
    // once. Without a proxy while the main application runs, it tries again every second
    // until `timeout` seconds have passed since `start`; a timeout of 0 never retries.
    void withSafariApi(double timeout, std::optional<runtime::Clock::TimePoint> start, std::function<void()> otherwise,
                       Block block);

    const std::string& workQueueLabel() const { return workQueue_.label(); }

private:
    explicit ExtensionSafariApiClientImpl(Options options);
    void attempt(double timeout, std::optional<runtime::Clock::TimePoint> start, std::function<void()> otherwise,
                 Block block);
    std::shared_ptr<ExtensionSafariApiClientDelegate> delegate() const;
    void expectLink();
    // Logs the end of the connection once until the main application is reached again.
    void noteLinkLost();
    std::shared_ptr<runtime::TimerHandle> scheduleLinkRetry(runtime::Clock::Duration delay);
    void retryLink(runtime::Clock::Duration delay);
    void linkStillLost(runtime::Clock::Duration delay);
    void linkRestored();

    static constexpr runtime::Clock::Duration kFirstLinkRetry = std::chrono::seconds(1);
    static constexpr runtime::Clock::Duration kLongestLinkRetry = std::chrono::seconds(16);

    struct Operation;
    template <class ReplyMessage>
    void forward(const Operation& operation, std::string payload, std::function<void(std::exception_ptr)> fail,
                 std::function<void(const ReplyMessage&)> deliver);

    mutable std::mutex mutex_;
    std::weak_ptr<ExtensionSafariApiClientDelegate> delegate_;
    std::shared_ptr<runtime::Clock> clock_;
    runtime::SerialQueue workQueue_;
    std::shared_ptr<xpc::XPCGateClient> gateClient_;
    std::function<bool()> mainAppRunningProvider_;
    std::string gate_;
    std::shared_ptr<runtime::TimerHandle> linkRetry_;  // guarded by mutex_
    // Said once from the link's loss until it is reached again.
    LogBursts linkLoss_;
};

}  // namespace tessiva::extension
