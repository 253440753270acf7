/*
 * Turns the updater controller's callbacks into log lines, application events and entries in the
 * window register. Only a found update changes the remembered version; a later check that finds
 * nothing, or is cancelled, leaves it in place. The updater registers itself by its own address
 * when an update is about to show and removes that same key on cancel.
 */
#include "app/core/updater/AppUpdater.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

std::shared_ptr<AppUpdaterImpl> AppUpdaterImpl::make(std::shared_ptr<EventBus> eventBus,
                                                     std::shared_ptr<OpenWindowRegistry> windows,
                                                     const ControllerFactory& makeController) {
    std::shared_ptr<AppUpdaterImpl> self(new AppUpdaterImpl(std::move(eventBus), std::move(windows)));
    // The updater owns the controller, so strong captures in the callbacks would form a cycle and
    // neither would be freed.
    std::weak_ptr<AppUpdaterImpl> weak = self;
    UpdaterControllerImpl::Callbacks callbacks{
        [weak](const std::string& version) {
            if (auto updater = weak.lock()) updater->onFoundUpdate(version);
        },
        [weak] {
            if (auto updater = weak.lock()) updater->onDidntFindUpdate();
        },
        [weak] {
            if (auto updater = weak.lock()) updater->onCancelUpdate();
        },
        [weak] {
            if (auto updater = weak.lock()) updater->willShowUpdate();
        }};
    self->updaterController_ = makeController(std::move(callbacks));
    self->updaterController_->setAutomaticallyChecksForUpdates(true);
    return self;
}

std::string AppUpdaterImpl::availableVersion() const {
    std::lock_guard guard(mutex_);
    return availableVersion_;
}

void AppUpdaterImpl::onFoundUpdate(const std::string& version) {
    LogInfo(fmt::format("Update found: {}", version));
    {
        // The version is stored before the event is posted, so a receiver that asks for it gets
        // the new one. The lock ends first because availableVersion() takes it too. An empty
        // version posts false.
        std::lock_guard guard(mutex_);
        availableVersion_ = version;
    }
    eventBus_->post(AppEvent::appVersionStatusResolved, !version.empty());
}

void AppUpdaterImpl::onDidntFindUpdate() {
    LogInfo("Update didn't found");
    eventBus_->post(AppEvent::appVersionStatusResolved, false);
}

void AppUpdaterImpl::onCancelUpdate() {
    LogInfo("Updated canceled");
    eventBus_->post(AppEvent::appVersionStatusResolved, false);
    if (windows_) windows_->removeWindow(this);
}

void AppUpdaterImpl::willShowUpdate() {
    if (windows_) windows_->windowWillBeVisible(this);
}

}  // namespace tessiva::app
