#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/loginitem/AutostartLoginItem.h"

namespace tessiva::app {

enum class LoginItemManagerRegisterStatus { unexpected, notRegistered, enabled, requiresApproval, notFound };

// The login helper's identifier; its autostart entry is "<identifier>.desktop".
inline constexpr const char* kLoginHelperIdentifier = "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper";

// The login helper as the main program's login item.
class LoginItemManager {
public:
    virtual ~LoginItemManager() = default;
    // The item's status as it is, without touching it.
    virtual LoginItemManagerRegisterStatus helperStatus() = 0;
    // Reads the status and registers the item again unless it waits for the user's
    // approval or the status is unknown; the status after that.
    virtual LoginItemManagerRegisterStatus modernCheckAndRegisterHelper() = 0;
    // Unregisters and registers the item (failures logged), then reads the status.
    virtual LoginItemManagerRegisterStatus modernRegisterHelperItem() = 0;
    // enabled or notRegistered, for the health check.
    virtual LoginItemManagerRegisterStatus legacyHelperStatus() = 0;
};

// The status value of the login-item facility as a register status.
LoginItemManagerRegisterStatus registerStatus(int systemStatus);

// Over the helper's XDG autostart entry (the core container's manager).
class XdgAutostartLoginItemManager final : public LoginItemManager {
public:
    // The entry in `folders` (the user's first), starting the bundle's login helper.
    explicit XdgAutostartLoginItemManager(
        std::vector<std::filesystem::path> folders = platform::XdgAutostartLoginItem::autostartFolders(),
        std::string identifier = kLoginHelperIdentifier);
    explicit XdgAutostartLoginItemManager(std::shared_ptr<platform::LoginItemService> service);

    // The bundle's login helper as an autostart item; it counts as running while it
    // holds the gate's lock in the runtime folder.
    static std::shared_ptr<platform::XdgAutostartLoginItem> helperLoginItem(
        std::vector<std::filesystem::path> folders, std::string identifier = kLoginHelperIdentifier);

    LoginItemManagerRegisterStatus helperStatus() override;
    LoginItemManagerRegisterStatus modernCheckAndRegisterHelper() override;
    LoginItemManagerRegisterStatus modernRegisterHelperItem() override;
    LoginItemManagerRegisterStatus legacyHelperStatus() override;

private:
    std::shared_ptr<platform::LoginItemService> service_;
};

}  // namespace tessiva::app
