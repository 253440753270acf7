/*
 * Supplies the updater controller for a system without an update framework. Both kinds of check
 * report an updaterUnavailable error to the delegate inside the call itself, so a caller sees the
 * cycle finished before the check returns.
 */
#include "app/core/updater/UpdaterFramework.h"

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

class UnavailableController final : public StandardUpdaterController {
public:
    explicit UnavailableController(std::weak_ptr<UpdaterDelegate> delegate) : delegate_(std::move(delegate)) {}

    void startUpdater() override { LogInfo("No software updater is available on this system"); }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override { report(UpdateCheckKind::userInitiatedUpdates); }
    void checkForUpdateInformation() override { report(UpdateCheckKind::updateInformation); }
    // False tells the caller that no update window was open, so it can go on to a check.
    bool bringUpdateWindowToFront() override { return false; }

private:
    void report(UpdateCheckKind kind) {
        // The weak reference is locked for each report; once the delegate is gone, a check ends
        // without reporting.
        if (auto delegate = delegate_.lock()) {
            delegate->didFinishUpdateCycle(kind, UpdateCycleError{true, kUpdaterErrorDomain,
                                                                  updater_error::updaterUnavailable,
                                                                  "No software updater is available on this system"});
        }
    }
    std::weak_ptr<UpdaterDelegate> delegate_;
};

}  // namespace

// The starting flag is ignored, since this controller has nothing to start.
std::unique_ptr<StandardUpdaterController> NoUpdaterFramework::makeStandardController(
    bool, std::weak_ptr<UpdaterDelegate> delegate) {
    return std::make_unique<UnavailableController>(std::move(delegate));
}

}  // namespace tessiva::app
