#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessiva::app {

// What the application needs of a software-update framework. None is available on
// this platform (NoUpdaterFramework); the glue above it is built and tested against
// fakes.

inline constexpr const char* kUpdaterErrorDomain = "UpdaterErrorDomain";

// Framework error codes the glue tells apart.
namespace updater_error {
inline constexpr long noUpdate = 1001;
inline constexpr long installationCanceled = 4007;
inline constexpr long installationAuthorizeLater = 4008;
// Reported by NoUpdaterFramework.
inline constexpr long updaterUnavailable = 4010;
}  // namespace updater_error

enum class UpdateCheckKind { userInitiatedUpdates, updatesInBackground, updateInformation, unknown };

// The error of a finished update cycle: a platform error object (domain, code,
// description) or some other error, which only has a description.
struct UpdateCycleError {
    bool isPlatformError = true;
    std::string domain;
    long code = 0;
    std::string description;
};

// The framework's updater delegate and user-interface delegate in one. Questions and
// reports arrive on the main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool mayCheckForUpdates() = 0;
    // Nothing lets the framework use its configured feed location.
    virtual std::optional<std::string> feedURLString() = 0;
    virtual std::set<std::string> allowedChannels() = 0;
    virtual void didFindValidUpdate(const std::string& displayVersion) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateCycleError>& error) = 0;
    virtual void willShowUpdate() = 0;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
};

// The framework's standard updater controller.
class StandardUpdaterController {
public:
    virtual ~StandardUpdaterController() = default;
    virtual void startUpdater() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void checkForUpdates() = 0;            // user-initiated, with the framework's interface
    virtual void checkForUpdateInformation() = 0;  // information only, no interface
    // Brings the framework's update window to the front when it is open.
    virtual bool bringUpdateWindowToFront() = 0;
};

class UpdaterFramework {
public:
    virtual ~UpdaterFramework() = default;
    // The delegate is held weakly.
    virtual std::unique_ptr<StandardUpdaterController> makeStandardController(bool startingUpdater,
                                                                              std::weak_ptr<UpdaterDelegate> delegate) = 0;
};

// The framework of this platform: there is none. Every check ends at once with the
// error "updater unavailable" in the framework's domain.
class NoUpdaterFramework final : public UpdaterFramework {
public:
    std::unique_ptr<StandardUpdaterController> makeStandardController(bool startingUpdater,
                                                                      std::weak_ptr<UpdaterDelegate> delegate) override;
};

}  // namespace tessiva::app
