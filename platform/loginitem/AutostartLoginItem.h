#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tessiva::platform {

// The login-item facility as the product uses it: the status of its one item, and
// registering or unregistering it. Status values: 0 not registered, 1 enabled,
// 2 requires the user's approval, 3 not found; other values are the system's own.
class LoginItemService {
public:
    static constexpr int kNotRegistered = 0;
    static constexpr int kEnabled = 1;
    static constexpr int kRequiresApproval = 2;
    static constexpr int kNotFound = 3;

    virtual ~LoginItemService() = default;
    virtual int status() = 0;
    virtual std::error_code registerItem() = 0;
    virtual std::error_code unregisterItem() = 0;
};

// "notRegistered", "enabled", "requiresApproval", "notFound", else "unknown(<n>)".
std::string loginItemStatusDescription(int status);

// The login item as an XDG autostart entry "<identifier>.desktop". The first folder
// that holds the entry decides its status (the user's own folder comes first); an
// entry the user switched off (Hidden, X-GNOME-Autostart-enabled=false) waits for the
// user's approval and is never overwritten. Registering writes the entry into the
// user's folder and starts the program when it does not run yet; unregistering removes
// the entry and leaves a running program alone.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    struct Options {
        // The user's autostart folder first, then the system's.
        std::vector<std::filesystem::path> folders;
        std::string identifier;
        std::string name;
        std::filesystem::path program;
        std::function<bool()> isRunning;
        // Starts the program apart from this one; false with `error` when it cannot.
        std::function<bool(const std::filesystem::path& program, std::error_code& error)> start;
    };

    // $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), then every
    // $XDG_CONFIG_DIRS entry (else /etc/xdg) with /autostart.
    static std::vector<std::filesystem::path> autostartFolders();

    explicit XdgAutostartLoginItem(Options options);

    int status() override;
    std::error_code registerItem() override;
    std::error_code unregisterItem() override;

    std::filesystem::path userEntry() const;

private:
    Options options_;
};

// Whether some process holds a lock (flock, fcntl or open-file-description) on the
// file now, read from /proc/locks without touching the lock.
bool isFileLocked(const std::filesystem::path& path);

}  // namespace tessiva::platform
