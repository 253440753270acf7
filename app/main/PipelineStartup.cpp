/*
 * Turns the options into a service locator environment, putting the real store, clock or executor
 * wherever an option is empty, and then drives the filters supervisor that the locator holds.
 * Construction wires everything up and recovers an interrupted settings import. start() hands
 * control to the supervisor, stop() takes it back, and the destructor runs stop() before it may
 * wait for an update.
 */
#include "app/main/PipelineStartup.h"

#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "flm/client/FrameworkLibrary.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

PipelineStartup::PipelineStartup(Options options) : endWaitsForUpdate_(options.endWaitsForUpdate) {
    LocatorEnvironment env;
    env.groupFolder = options.groupFolder;
    env.clock = options.clock ? options.clock : runtime::Clock::system();
    env.mainExecutor = options.mainExecutor ? *options.mainExecutor : runtime::poolExecutor();
    env.terminator = options.terminator;
    env.keychainStore = options.keychain ? options.keychain : std::make_shared<KeyChainItemStore>();
    env.standardDefaults = options.standardDefaults ? options.standardDefaults : platform::UserDefaults::standard();
    env.groupDefaults = options.groupDefaults ? options.groupDefaults : platform::UserDefaults::groupSuite(kGroupSuiteName);
    // Wraps the groupDefaults chosen just above, so it must stay after that line; placed earlier
    // it would receive a null pointer.
    env.sharedSettings = std::make_shared<SharedSettingsStorageImpl>(env.groupDefaults);
    env.sharedFiltersStorage = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(options.groupFolder)));
    if (options.flmLibrary) {
        // The path is captured by value because the loader can be called after the constructor's
        // options are gone.
        env.loadFramework = [path = *options.flmLibrary] { return flm::FrameworkLibrary::load(path); };
    }
    if (!options.metadataUrl.empty()) env.metadataUrl = options.metadataUrl;
    locator_ = std::make_unique<ServiceLocator>(std::move(env));
    // The supervisor exists from the start, as the manager's delegate, the way the
    // application's start-up builds it before anything else runs.
    locator_->filtersSupervisor();
    locator_->restoreInterruptedSettingsImport();
}

PipelineStartup::~PipelineStartup() {
    stop();
    // An update under way would go on converting and compiling while the static objects
    // it uses are destroyed.
    if (!endWaitsForUpdate_) return;
    if (auto updater = locator_->safariFiltersUpdater()) updater->stopAndWait();
}

void PipelineStartup::start() {
    LogInfo("[Safari] filters pipeline starting, group folder " + locator_->environment().groupFolder.string());
    locator_->filtersSupervisor()->start();
}

void PipelineStartup::stop() {
    auto supervisor = locator_->filtersSupervisor();
    // The destructor calls this too, so a supervisor that was never started, or is absent, has to
    // be passed over.
    if (supervisor && supervisor->isStarted()) supervisor->stop();
}

}  // namespace tessiva::app
