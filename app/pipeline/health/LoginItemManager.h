#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessiva::app {

enum class LoginItemManagerRegisterStatus { unexpected, notRegistered, enabled, requiresApproval, notFound };

// The login helper's identifier; its autostart entry is "<identifier>.desktop".
inline constexpr const char* kLoginHelperIdentifier = "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper";

// Whether the login helper starts with the user's session.
class LoginItemManager {
public:
    virtual ~LoginItemManager() = default;
    virtual LoginItemManagerRegisterStatus helperStatus() = 0;
};

// Reads the helper's XDG autostart entry. The first autostart folder that holds the
// entry decides (the user's own folder comes first and overrides the system's).
class XdgAutostartLoginItemManager final : public LoginItemManager {
public:
    // $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), then every
    // $XDG_CONFIG_DIRS entry (else /etc/xdg) with /autostart.
    static std::vector<std::filesystem::path> autostartFolders();

    explicit XdgAutostartLoginItemManager(std::vector<std::filesystem::path> folders = autostartFolders(),
                                          std::string identifier = kLoginHelperIdentifier);

    // notRegistered without an entry or with one the user switched off (Hidden, or
    // X-GNOME-Autostart-enabled false); notFound when the program it starts is missing;
    // unexpected for an unreadable entry or one without a program; else enabled.
    LoginItemManagerRegisterStatus helperStatus() override;

private:
    std::vector<std::filesystem::path> folders_;
    std::string identifier_;
};

}  // namespace tessiva::app
