#pragma once

#include <memory>

#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/safari/ExtensionPreferences.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"

namespace tessiva::app::services {

struct SafariExtensionsServiceDependencies {
    std::shared_ptr<SafariExtensionStatusManager> statusManager;
    std::shared_ptr<SafariExtensionStateService> stateService;
    std::shared_ptr<SafariExtensionManager> extensionManager;
    std::shared_ptr<ExtensionPreferences> preferences;
    runtime::Executor executor;
    // GNOME Web's copy of the blockers; null: that browser cannot be switched on.
    std::shared_ptr<platform::GnomeWebPublisher> gnomeWeb = nullptr;
    // What each blocker's compile tells the user (a rule WebKit is stuck on); null: nothing.
    std::shared_ptr<const platform::ContentBlockerHost> host = nullptr;
};

// The state of the seven blockers, their preferences and their reload, and whether
// GNOME Web filters pages with them.
class SafariExtensionsServiceImpl final : public ui::SafariExtensionsService {
public:
    explicit SafariExtensionsServiceImpl(SafariExtensionsServiceDependencies dependencies);

    void getSafariExtensions(const ui::EmptyValue&, ReplyCallback<ui::SafariExtensions> reply) override;
    void openSafariExtensionPreferences(const ui::OptionalStringValue& request,
                                        ReplyCallback<ui::OptionalError> reply) override;
    void requestReloadContentBlockers(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void getGnomeWebState(const ui::EmptyValue&, ReplyCallback<ui::GnomeWebState> reply) override;
    void updateGnomeWebEnabled(const ui::BoolValue& request, ReplyCallback<ui::GnomeWebState> reply) override;

private:
    runtime::Task<ui::SafariExtensions> states();
    runtime::Task<ui::OptionalError> openPreferences(std::string requested);
    runtime::Task<ui::EmptyValue> reload();
    runtime::Task<ui::GnomeWebState> gnomeWebState();
    runtime::Task<ui::GnomeWebState> switchGnomeWeb(bool on);

    SafariExtensionsServiceDependencies deps_;
};

}  // namespace tessiva::app::services
