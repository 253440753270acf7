// tessiva-urlfilter: the URL-filter extension. The URL-filter manager starts it and
// speaks to it over standard input and output (one JSON request a line); it fetches
// the Bloom filter of the protection level chosen in the shared keychain, keeps it in
// the group container and answers with the prefilter. It ends after "stop" or at the
// end of its input.
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "app/core/devconfig/DeveloperConfig.h"
#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/support/FatalError.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"
#include "platform/paths/DataPaths.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "urlfilter/ProviderSession.h"

namespace {

using namespace tessiva;

std::shared_ptr<platform::UserDefaults> openGroupSuite() {
    try {
        return platform::UserDefaults::groupSuite(app::kGroupSuiteName);
    } catch (const std::exception&) {
        LogError("Cannot initialize User defaults for group");
        app::fatalError("Cannot initialize User defaults for group");
    }
}

app::DeveloperConfig& developerConfig() {
#ifdef TESSIVA_URLFILTER_DEVCONFIG_IN_DATA_ROOT
    // The tests' build of the program: the configuration lies in the test's own data
    // root and belongs to the test's user.
    static app::DeveloperConfig config(platform::dataRoot() / "devConfig.json", ::getuid());
    return config;
#else
    return app::DeveloperConfig::shared();
#endif
}

}  // namespace

int main() {
    platform::setProcessBundleIdentifier(std::string(subsystemName(ProcessIdentity::urlFilterExtension)));
    // A manager that went away must not kill the program in the middle of a write.
    ::signal(SIGPIPE, SIG_IGN);

    auto fileStorage = std::make_shared<app::GroupFolderFileServiceImpl>(std::make_shared<app::TSFileManagerImpl>());
    auto keychainStorage = std::make_shared<app::SharedKeychainStorageImpl>(std::make_shared<app::KeyChainItemStore>());
    auto bloomMetadataStorage = std::make_shared<app::URLFilterBloomMetadataStorageImpl>(openGroupSuite());
    setUpLogging(ProcessIdentity::urlFilterExtension, std::filesystem::path(app::logFilePath()).parent_path());
    logUnhandledErrors();

    app::URLFilterLevelConfigurations levels(app::URLFilterServers::fromBundle(), developerConfig());
    urlfilter::URLFilterControlProvider provider(fileStorage, keychainStorage, bloomMetadataStorage,
                                                 [&levels]() -> const app::URLFilterLevelTable& {
                                                     return levels.configurations();
                                                 });
    urlfilter::ProviderSession session(provider, STDOUT_FILENO);
    session.run(STDIN_FILENO);
    return 0;
}
