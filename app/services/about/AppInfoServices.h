#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/updater/AppUpdater.h"
#include "app/services/about/ThirdPartyDependencies.h"
#include "app/services/common/ServiceReply.h"

namespace tessiva::app::services {

inline constexpr const char* kProductVersion = "3.0";

// The build's release channel from its channel name: nightly, beta, else release.
ui::Channel channelForBuild(const std::string& channelName);

// What the About page shows.
class AppInfoServiceImpl final : public ui::AppInfoService {
public:
    AppInfoServiceImpl(std::shared_ptr<AppUpdater> appUpdater, std::string channelName,
                       std::function<const std::vector<ThirdPartyDependency>&()> components = thirdPartyDependencies);

    void getAbout(const ui::EmptyValue&, ReplyCallback<ui::AppInfo> reply) override;

private:
    std::shared_ptr<AppUpdater> appUpdater_;
    ui::Channel channel_;
    std::function<const std::vector<ThirdPartyDependency>&()> components_;
};

// Update checks: a silent one, or the user-visible flow.
class AppUpdateServiceImpl final : public ui::AppUpdateService {
public:
    explicit AppUpdateServiceImpl(std::shared_ptr<AppUpdater> appUpdater);

    void checkApplicationVersion(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void requestApplicationUpdate(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;

private:
    std::shared_ptr<AppUpdater> appUpdater_;
};

}  // namespace tessiva::app::services
