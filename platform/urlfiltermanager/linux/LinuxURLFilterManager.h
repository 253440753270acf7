#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/urlfiltermanager/Subscribers.h"
#include "platform/urlfiltermanager/URLFilterManager.h"
#include "platform/urlfiltermanager/linux/ConfigurationFile.h"
#include "platform/urlfiltermanager/linux/ProviderSupervisor.h"
#include "shared/monitors/DirectoryMonitor.h"

namespace tessiva::platform {

struct LinuxURLFilterManagerOptions {
    // Holds the configuration and the supervisor's state; defaultFolder() when empty.
    std::filesystem::path folder;
    // The program of a provider identifier; the bundle's table when empty.
    ProviderSupervisor::Locate locateProvider;
    std::shared_ptr<runtime::Clock> clock;  // the system clock when empty
};

// The system URL-filter manager on Linux: the configuration in an owner-only file (its
// deletion is a removal in the system settings, reported through inotify), and a
// supervisor in this process that runs the provider program of an enabled
// configuration. Per-connection filtering does not exist here: permission is never
// refused and the fail-closed flag is only stored.
class LinuxURLFilterManager final : public URLFilterManager,
                                    public DirectoryMonitorDelegate,
                                    public std::enable_shared_from_this<LinuxURLFilterManager> {
public:
    // <data root>/urlfiltermanager
    static std::filesystem::path defaultFolder();
    // The bundle's provider programs: the URL-filter extension for its identifier.
    static std::optional<ProviderLaunch> bundledProvider(const std::string& providerIdentifier);

    // Starts the provider of an enabled stored configuration at once. Throws
    // std::system_error when the folder cannot be made private.
    static std::shared_ptr<LinuxURLFilterManager> make(LinuxURLFilterManagerOptions options = {});
    // Stops the provider (reason 0) and waits for it to end.
    ~LinuxURLFilterManager() override;

    const ConfigurationFile& configurationFile() const { return file_; }

    runtime::Task<void> loadFromPreferences() override;
    runtime::Task<void> saveToPreferences() override;
    runtime::Task<void> removeFromPreferences() override;
    URLFilterConfiguration configuration() const override;
    void setConfiguration(std::string pirServerURL, std::optional<std::string> pirPrivacyPassIssuerURL,
                          std::string pirAuthenticationToken, std::string controlProviderBundleIdentifier) override;
    void setEnabled(bool enabled) override;
    void setPrefilterFetchInterval(double seconds) override;
    void setShouldFailClosed(bool failClosed) override;
    void setLocalizedDescription(std::string description) override;
    runtime::Task<URLFilterManagerStatus> status() override;
    runtime::Task<std::optional<URLFilterManagerError>> lastDisconnectError() override;
    runtime::Task<void> refreshPIRParameters() override;
    runtime::Task<void> resetPIRCache() override;
    runtime::AsyncStream<URLFilterManagerStatus> statusUpdates() override;
    runtime::AsyncStream<URLFilterConfigurationChange> configurationUpdates() override;

    // A change in the folder: a configuration changed or deleted outside this process
    // is reported on the configuration stream.
    void directoryMonitorDidObserveChange(DirectoryMonitor& monitor) override;

private:
    explicit LinuxURLFilterManager(LinuxURLFilterManagerOptions options);
    void begin();
    // Records the file's new bytes; true when they differ from the last seen. Called
    // with fileMutex_ held.
    bool noteContents(const std::optional<std::string>& contents);

    ConfigurationFile file_;
    std::shared_ptr<Subscribers<URLFilterManagerStatus>> statusSubscribers_ =
        std::make_shared<Subscribers<URLFilterManagerStatus>>();
    Subscribers<URLFilterConfigurationChange> configurationSubscribers_;
    std::shared_ptr<ProviderSupervisor> supervisor_;
    std::shared_ptr<DirectoryMonitor> monitor_;

    mutable std::mutex localMutex_;
    URLFilterConfiguration local_;
    // Orders this process's writes with the monitor's look at the file.
    std::mutex fileMutex_;
    std::optional<std::string> lastSeen_;
};

}  // namespace tessiva::platform
