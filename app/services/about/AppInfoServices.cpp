/*
 * Answers the UI's About request and its two update requests. Both services are built on an
 * AppUpdater: the About handler only reads the available version from it, while the update
 * handlers go through its controller. Each handler replies once, before it returns.
 */
#include "app/services/about/AppInfoServices.h"

#include "app/core/updater/UpdaterController.h"

namespace tessiva::app::services {

// The match is exact and case-sensitive, so "beta" gives the beta channel but "Beta" or an empty
// name falls through to release.
ui::Channel channelForBuild(const std::string& channelName) {
    if (channelName == "nightly") return ui::Channel_standalone_nightly;
    if (channelName == "beta") return ui::Channel_standalone_beta;
    return ui::Channel_standalone_release;
}

AppInfoServiceImpl::AppInfoServiceImpl(std::shared_ptr<AppUpdater> appUpdater, std::string channelName,
                                       std::function<const std::vector<ThirdPartyDependency>&()> components)
    : appUpdater_(std::move(appUpdater)), channel_(channelForBuild(channelName)), components_(std::move(components)) {}

void AppInfoServiceImpl::getAbout(const ui::EmptyValue&, ReplyCallback<ui::AppInfo> reply) {
    ui::AppInfo info;
    info.set_version(kProductVersion);
    info.set_channel(channel_);
    // The provider is called on each request, whereas the channel was fixed at construction.
    for (const auto& component : components_()) {
        auto* entry = info.add_dependencies();
        entry->set_name(component.name);
        entry->set_version(component.version);
    }
    // An empty version string counts as no update.
    info.set_update_available(!appUpdater_->availableVersion().empty());
    reply(info);
}

AppUpdateServiceImpl::AppUpdateServiceImpl(std::shared_ptr<AppUpdater> appUpdater)
    : appUpdater_(std::move(appUpdater)) {}

void AppUpdateServiceImpl::checkApplicationVersion(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    appUpdater_->updaterController()->checkForUpdates(true);
    // The reply carries no result, so the caller learns nothing here about what the check found.
    reply(ui::EmptyValue{});
}

void AppUpdateServiceImpl::requestApplicationUpdate(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    appUpdater_->updaterController()->checkForUpdates(false);
    reply(ui::EmptyValue{});
}

}  // namespace tessiva::app::services
