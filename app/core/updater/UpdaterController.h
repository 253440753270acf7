#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/core/network/NetworkManager.h"
#include "app/core/updater/UpdaterFramework.h"
#include "app/storage/settings/UserSettings.h"
#include "platform/bundle/Bundle.h"

namespace tessiva::app {

// Where the update feed lives: the feed location (read again on each probe) and the
// host that replaces the feed's host when the feed cannot be reached.
struct UpdateFeedSettings {
    std::function<std::optional<std::string>()> feedLocation;
    std::string fallbackHost;

    // "UpdateFeed.json" in the bundle's resources: {"feedURL": …, "fallbackHost": …};
    // a missing or unreadable file gives no feed location.
    static UpdateFeedSettings fromBundle(const platform::Bundle& bundle);
};

// The feed location with its host replaced; nothing when it has no host to replace.
std::optional<std::string> replacingHost(const std::string& url, const std::string& host);

class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    // true: update information only; false: a user-initiated check, or the open update
    // window brought to the front.
    virtual void checkForUpdates(bool inBackground) = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
};

// Connects the update framework to the application: feed location with a reachability
// probe of the feed's host, allowed channels from the user's setting, and the
// framework's reports turned into four callbacks.
class UpdaterControllerImpl final : public UpdaterController,
                                    public UpdaterDelegate,
                                    public std::enable_shared_from_this<UpdaterControllerImpl> {
public:
    struct Callbacks {
        std::function<void(const std::string& version)> onFoundUpdate;
        std::function<void()> onDidntFindUpdate;
        std::function<void()> onCancelUpdate;
        std::function<void()> willShowUpdate;
    };
    struct Dependencies {
        std::shared_ptr<UpdaterFramework> framework;
        std::shared_ptr<UserSettingsProtocol> userSettings;
        UpdateFeedSettings feed;
        // A new manager for each probe.
        std::function<std::shared_ptr<NetworkManager>()> makeNetworkManager;
    };

    static constexpr std::chrono::milliseconds kProbeTimeout{2000};

    // Creates and starts the framework's controller, then probes the feed.
    static std::shared_ptr<UpdaterControllerImpl> make(Callbacks callbacks, Dependencies dependencies);

    void checkForUpdates(bool inBackground) override;
    void setAutomaticallyChecksForUpdates(bool on) override;

    // Starts a probe of the feed location unless one runs; returns at once.
    void startFeedProbe();
    std::optional<std::string> appcastFeedUrl() const;
    bool feedProbeInFlight() const;
    // Waits for the probe started last (tests).
    void waitForProbe();

    // UpdaterDelegate
    bool mayCheckForUpdates() override;
    std::optional<std::string> feedURLString() override;
    std::set<std::string> allowedChannels() override;
    void didFindValidUpdate(const std::string& displayVersion) override;
    void didNotFindUpdate() override;
    void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error) override;
    void willShowUpdate() override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }

    // Whether a finished cycle's error counts as a cancelled update; logs it.
    static bool countsAsCancel(const std::optional<UpdateCycleError>& error);
    static std::set<std::string> channelsFor(const std::string& channel);

private:
    struct FeedProbe {
        std::string url;
        std::string feed;
    };

    UpdaterControllerImpl(Callbacks callbacks, Dependencies dependencies);
    void finishProbe(const FeedProbe& probe, bool reachable);
    static runtime::Task<void> runProbe(std::weak_ptr<UpdaterControllerImpl> self,
                                        std::shared_ptr<NetworkManager> network, FeedProbe probe);

    std::unique_ptr<StandardUpdaterController> updaterController_;
    Callbacks callbacks_;
    Dependencies d_;
    mutable std::mutex lock_;
    std::optional<std::string> appcastFeedUrl_;
    bool feedProbeInFlight_ = false;
    runtime::TaskHandle lastProbe_;
};

}  // namespace tessiva::app
