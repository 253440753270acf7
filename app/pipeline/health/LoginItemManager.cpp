/*
 * Reports whether the login helper is registered to start at login, and registers it anew on
 * request. The work is done by a login item service, which answers with integer codes that
 * registerStatus turns into the enum callers see. One constructor builds the XDG autostart item
 * for the helper, the other takes a ready service. After registering, the status is read again, so
 * the answer is what the service reports and not whether the calls returned errors.
 */
#include "app/pipeline/health/LoginItemManager.h"

#include "platform/bundle/Bundle.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"
#include "shared/process/DetachedStart.h"

namespace tessiva::app {

namespace fs = std::filesystem;

LoginItemManagerRegisterStatus registerStatus(int systemStatus) {
    switch (systemStatus) {
        case platform::LoginItemService::kNotRegistered: return LoginItemManagerRegisterStatus::notRegistered;
        case platform::LoginItemService::kEnabled: return LoginItemManagerRegisterStatus::enabled;
        case platform::LoginItemService::kRequiresApproval: return LoginItemManagerRegisterStatus::requiresApproval;
        case platform::LoginItemService::kNotFound: return LoginItemManagerRegisterStatus::notFound;
        // A code outside the four known ones becomes a value of its own instead of passing for one
        // of them.
        default: return LoginItemManagerRegisterStatus::unexpected;
    }
}

std::shared_ptr<platform::XdgAutostartLoginItem> XdgAutostartLoginItemManager::helperLoginItem(
    std::vector<fs::path> folders, std::string identifier) {
    platform::XdgAutostartLoginItem::Options options;
    options.folders = std::move(folders);
    // Copied, not moved: the lambda below captures the identifier as well.
    options.identifier = identifier;
    options.name = "Tessiva Login Helper";
    options.program = platform::Bundle::main().executablesPath() / "tessiva-login-helper";
    options.isRunning = [identifier] {
        try {
            // The helper counts as running while its lock file, named after the identifier, is
            // locked. If the check throws, it counts as not running.
            return platform::isFileLocked(platform::runtimeFolder() / (identifier + ".lock"));
        } catch (const std::exception&) {
            return false;
        }
    };
    options.start = [](const fs::path& program, std::error_code& error) {
        return startDetached(program.string(), {}, error) > 0;
    };
    return std::make_shared<platform::XdgAutostartLoginItem>(std::move(options));
}

XdgAutostartLoginItemManager::XdgAutostartLoginItemManager(std::vector<fs::path> folders, std::string identifier)
    : service_(helperLoginItem(std::move(folders), std::move(identifier))) {}

XdgAutostartLoginItemManager::XdgAutostartLoginItemManager(std::shared_ptr<platform::LoginItemService> service)
    : service_(std::move(service)) {}

LoginItemManagerRegisterStatus XdgAutostartLoginItemManager::helperStatus() {
    return registerStatus(service_->status());
}

// Registers again even when the helper is already enabled. Only a pending approval or an
// unexpected code returns early and leaves the item untouched.
LoginItemManagerRegisterStatus XdgAutostartLoginItemManager::modernCheckAndRegisterHelper() {
    const int status = service_->status();
    switch (status) {
        case platform::LoginItemService::kNotRegistered:
        case platform::LoginItemService::kNotFound: LogInfo("Helper not registered"); break;
        case platform::LoginItemService::kEnabled: LogDebug("Helper status: enabled"); break;
        case platform::LoginItemService::kRequiresApproval:
            LogDebug("Helper requires approval");
            return LoginItemManagerRegisterStatus::requiresApproval;
        default:
            LogError("Unexpected status for loginItem: " + platform::loginItemStatusDescription(status));
            return LoginItemManagerRegisterStatus::unexpected;
    }
    return modernRegisterHelperItem();
}

LoginItemManagerRegisterStatus XdgAutostartLoginItemManager::modernRegisterHelperItem() {
    // A failure to unregister is logged and registration is still tried. The order matters: the
    // other way round would remove the new entry.
    if (auto error = service_->unregisterItem()) LogWarn("Can't unregister helper: " + error.message());
    if (auto error = service_->registerItem()) LogError("Failed to register helper: " + error.message());
    return registerStatus(service_->status());
}

LoginItemManagerRegisterStatus XdgAutostartLoginItemManager::legacyHelperStatus() {
    // Folds the statuses into two: a pending approval, a missing item and an unexpected code all
    // read as not registered.
    return helperStatus() == LoginItemManagerRegisterStatus::enabled ? LoginItemManagerRegisterStatus::enabled
                                                                     : LoginItemManagerRegisterStatus::notRegistered;
}

}  // namespace tessiva::app
