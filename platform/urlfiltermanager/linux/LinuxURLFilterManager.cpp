/*
 * Joins the configuration file, the supervisor of the provider program and a folder monitor into
 * one manager. Setters stage values in a local copy under localMutex_; saving writes that copy to
 * the file and applies it to the supervisor, while changes made elsewhere arrive through the
 * monitor and are applied from there. fileMutex_ keeps each file change together with the note of
 * its bytes, which is how the monitor callback tells outside changes from its own. Blocking file
 * work started by the asynchronous calls is offloaded. Objects come from make(), since start-up
 * needs a shared owner.
 */
#include "platform/urlfiltermanager/linux/LinuxURLFilterManager.h"

#include <fmt/format.h>

#include "platform/bundle/Bundle.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

// The provider identifiers a configuration may name, and their programs in bin/.
struct ProviderProgram {
    const char* identifier;
    const char* program;
};
constexpr ProviderProgram kProviderPrograms[] = {
    {"com.brakvel.safari.Brakvel.Sievelet", "tessiva-urlfilter"},
};

}  // namespace

std::filesystem::path LinuxURLFilterManager::defaultFolder() { return dataRoot() / "urlfiltermanager"; }

// The identifier must match an entry exactly; an unknown one gives nothing to launch.
std::optional<ProviderLaunch> LinuxURLFilterManager::bundledProvider(const std::string& providerIdentifier) {
    for (const auto& entry : kProviderPrograms) {
        if (providerIdentifier == entry.identifier) {
            return ProviderLaunch{Bundle::main().executablesPath() / entry.program, {}};
        }
    }
    return std::nullopt;
}

std::shared_ptr<LinuxURLFilterManager> LinuxURLFilterManager::make(LinuxURLFilterManagerOptions options) {
    auto manager = std::shared_ptr<LinuxURLFilterManager>(new LinuxURLFilterManager(std::move(options)));
    // A separate step because begin() calls shared_from_this(), which works only once a shared_ptr
    // owns the object, and so not in the constructor.
    manager->begin();
    return manager;
}

LinuxURLFilterManager::LinuxURLFilterManager(LinuxURLFilterManagerOptions options)
    : file_(options.folder.empty() ? defaultFolder() : options.folder) {
    // The callback holds the shared subscriber list instead of this manager, so a status reported
    // late does not touch a destroyed object.
    auto subscribers = statusSubscribers_;
    supervisor_ = ProviderSupervisor::make(
        file_.folder() / "state.json",
        options.locateProvider ? std::move(options.locateProvider) : ProviderSupervisor::Locate(&bundledProvider),
        options.clock ? std::move(options.clock) : runtime::Clock::system(),
        [subscribers](URLFilterManagerStatus status) { subscribers->send(status); });
}

void LinuxURLFilterManager::begin() {
    std::optional<URLFilterConfiguration> stored;
    {
        std::lock_guard guard(fileMutex_);
        // The bytes are noted before the file is read. If another process replaces it in between,
        // the note is the older text, and a later folder event still sees a difference.
        lastSeen_ = file_.contents();
        try {
            stored = file_.read();
        } catch (const URLFilterManagerError&) {
            // Logged by the file; a damaged configuration runs nothing.
        }
    }
    // When the file is missing or damaged, this applies an empty configuration.
    supervisor_->apply(stored, true);
    monitor_ = DirectoryMonitor::create(file_.folder().string());
    // The monitor gets a weak reference, so watching the folder does not keep the manager alive.
    monitor_->setDelegate(std::weak_ptr<DirectoryMonitorDelegate>(shared_from_this()));
    if (!monitor_->startMonitoring()) {
        LogError(fmt::format("URL-filter configuration folder {} cannot be watched; changes made outside are not seen",
                             file_.folder().string()));
    }
}

LinuxURLFilterManager::~LinuxURLFilterManager() {
    // Monitoring stops first because its callback applies configurations to the supervisor. The
    // monitor is null when begin() ended before creating it.
    if (monitor_) monitor_->stopMonitoring();
    supervisor_->shutdown();
}

// The caller must hold fileMutex_. A deleted file (no value) and an unreadable one (empty text)
// differ, so going from one to the other counts as a change.
bool LinuxURLFilterManager::noteContents(const std::optional<std::string>& contents) {
    if (contents == lastSeen_) return false;
    lastSeen_ = contents;
    return true;
}

// This process's own saves and removals are already known (the file shows the bytes
// last noted), so only changes made elsewhere reach the configuration stream.
void LinuxURLFilterManager::directoryMonitorDidObserveChange(DirectoryMonitor&) {
    std::optional<URLFilterConfiguration> stored;
    {
        std::lock_guard guard(fileMutex_);
        const auto contents = file_.contents();
        // The folder also holds the lock file and the supervisor's state file, so many events
        // leave the configuration's bytes as they were and end here.
        if (!noteContents(contents)) return;
        if (contents) {
            stored = ConfigurationFile::decode(*contents);
            if (!stored) {
                LogError(fmt::format("URL-filter configuration {} was changed outside and cannot be used",
                                     file_.path().string()));
            }
        } else {
            LogInfo(fmt::format("URL-filter configuration {} was deleted", file_.path().string()));
        }
        // A deletion applies an empty configuration and a readable change applies the new one. A
        // damaged file applies nothing, so the supervisor keeps what it had, yet subscribers are
        // still told below.
        if (!contents || stored) supervisor_->apply(stored, false);
    }
    configurationSubscribers_.send(URLFilterConfigurationChange{});
}

runtime::Task<void> LinuxURLFilterManager::loadFromPreferences() {
    // The read can wait for another process's lock, so it runs off the caller's thread. If it
    // throws, the local copy keeps its staged values. The closure holds a plain pointer, so the
    // manager must outlive the task.
    const auto stored = co_await runtime::offload<std::optional<URLFilterConfiguration>>([this] { return file_.read(); });
    std::lock_guard guard(localMutex_);
    local_ = stored.value_or(URLFilterConfiguration{});
}

runtime::Task<void> LinuxURLFilterManager::saveToPreferences() {
    // Named first: GCC 12 destroys a capturing closure built inside a co_await twice.
    std::function<void()> store = [this, local = configuration()] {
        std::lock_guard guard(fileMutex_);
        // When this throws, also for an unchanged configuration, neither the note nor the
        // supervisor is touched.
        file_.save(local);
        // Encoding again gives the very bytes just written, so the folder event caused by this
        // save compares equal. The callback cannot look in between, as it needs the same mutex.
        noteContents(ConfigurationFile::encode(local));
        supervisor_->apply(local, true);
    };
    co_await runtime::offload<void>(std::move(store));
}

runtime::Task<void> LinuxURLFilterManager::removeFromPreferences() {
    co_await runtime::offload<void>([this] {
        std::lock_guard guard(fileMutex_);
        // Whether a file existed does not matter; the supervisor and the local copy are cleared
        // either way. A failed removal throws and leaves both as they were.
        file_.remove();
        noteContents(std::nullopt);
        supervisor_->apply(std::nullopt, false);
    });
    std::lock_guard guard(localMutex_);
    local_ = URLFilterConfiguration{};
}

URLFilterConfiguration LinuxURLFilterManager::configuration() const {
    std::lock_guard guard(localMutex_);
    return local_;
}

void LinuxURLFilterManager::setConfiguration(std::string pirServerURL, std::optional<std::string> issuer,
                                             std::string token, std::string providerIdentifier) {
    // Checked before the lock and the first assignment, so refused values change nothing.
    checkURLFilterConfigurationValues(pirServerURL, providerIdentifier);
    std::lock_guard guard(localMutex_);
    local_.pirServerURL = std::move(pirServerURL);
    local_.pirPrivacyPassIssuerURL = std::move(issuer);
    local_.pirAuthenticationToken = std::move(token);
    local_.controlProviderBundleIdentifier = std::move(providerIdentifier);
}

// Setters take only localMutex_, so they do not wait behind a save that is busy with the file.
void LinuxURLFilterManager::setEnabled(bool enabled) {
    std::lock_guard guard(localMutex_);
    local_.enabled = enabled;
}

void LinuxURLFilterManager::setPrefilterFetchInterval(double seconds) {
    std::lock_guard guard(localMutex_);
    local_.prefilterFetchIntervalSeconds = seconds;
}

void LinuxURLFilterManager::setShouldFailClosed(bool failClosed) {
    std::lock_guard guard(localMutex_);
    local_.shouldFailClosed = failClosed;
}

void LinuxURLFilterManager::setLocalizedDescription(std::string description) {
    std::lock_guard guard(localMutex_);
    local_.localizedDescription = std::move(description);
}

runtime::Task<URLFilterManagerStatus> LinuxURLFilterManager::status() { co_return supervisor_->status(); }

runtime::Task<std::optional<URLFilterManagerError>> LinuxURLFilterManager::lastDisconnectError() {
    co_return supervisor_->lastDisconnectError();
}

runtime::Task<void> LinuxURLFilterManager::refreshPIRParameters() {
    // The stored configuration decides here, not the local copy: values that were staged but not
    // saved still end in configurationInvalid. A damaged file throws configurationInternalError
    // from the read.
    const auto stored = co_await runtime::offload<std::optional<URLFilterConfiguration>>([this] { return file_.read(); });
    if (!stored) throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInvalid);
    supervisor_->fetchPrefilterNow();
}

runtime::Task<void> LinuxURLFilterManager::resetPIRCache() {
    supervisor_->forgetPrefilterTag();
    // There is nothing to await, but this statement makes the function a coroutine, which is what
    // produces the returned task.
    co_return;
}

runtime::AsyncStream<URLFilterManagerStatus> LinuxURLFilterManager::statusUpdates() {
    // A new stream starts empty and carries only later changes; the present status has to be asked
    // for with status().
    return statusSubscribers_->subscribe();
}

runtime::AsyncStream<URLFilterConfigurationChange> LinuxURLFilterManager::configurationUpdates() {
    return configurationSubscribers_.subscribe();
}

}  // namespace tessiva::platform
