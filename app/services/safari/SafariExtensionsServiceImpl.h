#pragma once

#include <memory>

#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/safari/ExtensionPreferences.h"

namespace tessiva::app::services {

struct SafariExtensionsServiceDependencies {
    std::shared_ptr<SafariExtensionStatusManager> statusManager;
    std::shared_ptr<SafariExtensionStateService> stateService;
    std::shared_ptr<SafariExtensionManager> extensionManager;
    std::shared_ptr<ExtensionPreferences> preferences;
    runtime::Executor executor;
};

// The state of the seven blockers, their preferences and their reload.
class SafariExtensionsServiceImpl final : public ui::SafariExtensionsService {
public:
    explicit SafariExtensionsServiceImpl(SafariExtensionsServiceDependencies dependencies);

    void getSafariExtensions(const ui::EmptyValue&, ReplyCallback<ui::SafariExtensions> reply) override;
    void openSafariExtensionPreferences(const ui::OptionalStringValue& request,
                                        ReplyCallback<ui::OptionalError> reply) override;
    void requestReloadContentBlockers(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;

private:
    runtime::Task<ui::SafariExtensions> states();
    runtime::Task<ui::OptionalError> openPreferences(std::string requested);
    runtime::Task<ui::EmptyValue> reload();

    SafariExtensionsServiceDependencies deps_;
};

}  // namespace tessiva::app::services
