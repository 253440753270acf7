/*
 * Checks how a ServiceLocator makes, shares and injects services, and what it falls back to when a
 * store or a manager cannot be made. A test takes an environment from LocatorFixture, adjusts a
 * flag, a bundle or a factory, and builds the locator from the result. Sharing is checked by
 * comparing pointers, fallbacks by a dynamic_cast together with the captured error log. The
 * environment points back into the fixture, so the fixture is declared before the locator in each
 * test and outlives it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "app/locator/ServiceLocator.h"
#include "app/storage/containers/SharedDIContainer.h"
#include "app/urlfilter/service/URLFilterServiceNoOp.h"
#include "platform/urlfiltermanager/linux/LinuxURLFilterManager.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// A keychain that accepts a save and keeps nothing: a load after a successful save still finds no
// item, and a delete reports the item as not found. Tests therefore leave no trace in a real
// keychain and cannot see one another's items.
class NoItems final : public KeychainItemStore {
public:
    KeychainStatus save(const std::string&, const KeychainBytes&, const OptionalKeychainText&,
                        const OptionalKeychainText&) override {
        return kKeychainSuccess;
    }
    std::optional<KeychainBytes> load(const std::string&, const OptionalKeychainText&,
                                      const OptionalKeychainText&) override {
        return std::nullopt;
    }
    KeychainStatus deleteItem(const std::string&, const OptionalKeychainText&, const OptionalKeychainText&) override {
        return kKeychainItemNotFound;
    }
};

// A locator over a private group folder, settings and developer configuration.
struct LocatorFixture {
    // Has to stay the first member: devConfig builds its path from it during construction, and
    // members are destroyed in reverse order, so the folder outlasts the objects that use it.
    testing::TempDir dir;
    DeveloperConfig devConfig{dir / "devConfig.json", ::geteuid()};
    std::optional<platform::Bundle> bundle;
    int statisticsOpens = 0;
    bool statisticsFails = false;

    // The result holds raw pointers to devConfig and bundle and a lambda that captures this. It
    // must not be used once the fixture is gone, and the fixture must not be moved meanwhile.
    LocatorEnvironment environment() {
        LocatorEnvironment env;
        env.groupFolder = dir / "group";
        std::filesystem::create_directories(env.groupFolder);
        env.mainExecutor = runtime::poolExecutor();
        env.keychainStore = std::make_shared<NoItems>();
        // The application's settings and the group's settings are separate stores, "app" and
        // "group", kept side by side in one preferences folder.
        env.standardDefaults = std::make_shared<platform::UserDefaults>("app", dir / "prefs");
        env.sharedSettings = std::make_shared<SharedSettingsStorageImpl>(
            std::make_shared<platform::UserDefaults>("group", dir / "prefs"));
        auto files = std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(env.groupFolder));
        env.sharedFiltersStorage = std::make_shared<FiltersStorageImpl>(files);
        env.developerConfig = &devConfig;
        // The pointer is taken here, so a test that wants its own bundle has to fill the optional
        // before it calls environment(). Otherwise env.bundle keeps its default.
        if (bundle) env.bundle = &*bundle;
        env.makePathMonitor = [] { return platform::makeNetlinkPathMonitor(); };
        env.openStatisticsStore = [this]() -> std::shared_ptr<StatisticsStore> {
            // Counted before the possible throw, so a failed attempt counts as an open too; the
            // test of the no-op fallback relies on that.
            ++statisticsOpens;
            if (statisticsFails) throw std::runtime_error("disk I/O error");
            return std::make_shared<NoOpStatisticsStore>();
        };
        env.hardwareAddress = [] { return std::string("001122334455"); };
        return env;
    }
};

TEST(ServiceLocatorTest, SharedServicesAreMadeOnceUnderRacingFirstReads) {
    LocatorFixture f;
    ServiceLocator locator(f.environment());
    // The eight slots exist before a thread starts and the vector is not resized afterwards. Each
    // thread writes its own element, so the slots need no lock, and the joins make the writes
    // visible to the comparison below.
    std::vector<std::shared_ptr<UserSettingsServiceImpl>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&] { slot = locator.userSettingsService(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
    EXPECT_EQ(locator.filtersUpdateService(), locator.filtersUpdateService());
    EXPECT_EQ(locator.eventBus(), locator.eventBus());
}

TEST(ServiceLocatorTest, AStatisticsStoreThatCannotOpenGivesTheNoOpServiceForGood) {
    LocatorFixture f;
    f.statisticsFails = true;
    ServiceLocator locator(f.environment());
    // The capture begins after the locator is built but before the first read, because the store
    // is opened by that read and not by the constructor.
    testing::ScopedLogCapture capture(LogLevel::error);
    auto first = locator.statisticsService();
    auto second = locator.statisticsService();
    EXPECT_NE(dynamic_cast<NoOpStatisticsService*>(first.get()), nullptr);
    EXPECT_EQ(first, second);
    // Two reads but one open: the failure is remembered with the no-op service, and the second
    // read neither tries the store again nor adds a second log line.
    EXPECT_EQ(f.statisticsOpens, 1);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Failed to initialize SharedStatisticsStore: disk I/O error. Using no-op implementation."),
              std::string::npos);
}

// The URL-filter services share one manager: what the service installed, the state
// shows and the reset removes.
TEST(ServiceLocatorTest, URLFilteringIsWiredOverOneManager) {
    LocatorFixture f;
    const auto folder = f.dir / "urlfiltermanager";
    // A configuration is put on disk before the locator exists, as if an earlier run had installed
    // it. The service has to discover it through refreshInstalledState() rather than through an
    // install made in this test.
    platform::URLFilterConfiguration stored;
    stored.pirServerURL = "https://pir.test";
    stored.controlProviderBundleIdentifier = "com.brakvel.safari.Brakvel.Sievelet";
    platform::ConfigurationFile(folder).save(stored);
    auto env = f.environment();
    // Same name and folder as the group defaults behind env.sharedSettings, so both objects
    // address the same stored settings.
    env.groupDefaults = std::make_shared<platform::UserDefaults>("group", f.dir / "prefs");
    // The folder is captured by value: the factory moves into the locator with the environment and
    // is called later, when a service first needs the manager.
    env.makeURLFilterManager = [folder]() -> std::shared_ptr<platform::URLFilterManager> {
        platform::LinuxURLFilterManagerOptions options;
        options.folder = folder;
        return platform::LinuxURLFilterManager::make(std::move(options));
    };
    ServiceLocator locator(std::move(env));
    auto service = locator.urlFilterService();
    // A null cast result means that the service is not the no-op one, so the checks below exercise
    // the real manager.
    EXPECT_EQ(dynamic_cast<URLFilterServiceNoOp*>(service.get()), nullptr);
    runtime::blockOn(runtime::poolExecutor(), service->refreshInstalledState());
    EXPECT_TRUE(service->isInstalled());
    // The assembler is asked separately from the service. It reports the filter as installed only
    // if it sees the same stored configuration, and installed does not imply enabled.
    const auto state = runtime::blockOn(runtime::poolExecutor(), locator.urlFilterStateAssembler()->uiState());
    EXPECT_TRUE(state.isInstalled);
    EXPECT_FALSE(state.enabled);

    const auto removal = runtime::blockOn(runtime::poolExecutor(), locator.urlFilterResetService()->reset());
    // The reset's result tests as false when it has no error to report. The missing file then
    // proves that the removal reached the folder the manager works on.
    EXPECT_FALSE(removal);
    EXPECT_FALSE(std::filesystem::exists(folder / "configuration.json"));
    EXPECT_EQ(locator.urlFilterResetService(), locator.urlFilterResetService());
}

TEST(ServiceLocatorTest, AURLFilterManagerThatCannotBeMadeGivesTheNoOpService) {
    LocatorFixture f;
    auto env = f.environment();
    env.makeURLFilterManager = []() -> std::shared_ptr<platform::URLFilterManager> {
        // The text of a system_error begins with the string given here and goes on with the
        // description of EACCES. The expectation below matches the log up to the end of that
        // string, so it does not depend on the system's wording.
        throw std::system_error(EACCES, std::generic_category(), "URL-filter configuration folder");
    };
    ServiceLocator locator(std::move(env));
    testing::ScopedLogCapture capture(LogLevel::error);
    EXPECT_NE(dynamic_cast<URLFilterServiceNoOp*>(locator.urlFilterService().get()), nullptr);
    EXPECT_TRUE(capture.contains("URLFilter manager cannot be made: URL-filter configuration folder"));
}

TEST(ServiceLocatorTest, TheMailUpdaterIsAlwaysTheDoNothingOne) {
    LocatorFixture f;
    ServiceLocator locator(f.environment());
    EXPECT_NE(dynamic_cast<MailFiltersUpdaterNoOp*>(locator.mailFiltersUpdater().get()), nullptr);
}

TEST(ServiceLocatorTest, FilterListManagerConfiguration) {
    LocatorFixture f;
    ServiceLocator locator(f.environment());
    auto config = locator.filterListManagerConfig();
    // The fixture's bundle is left unset here, so the expected paths come from the main bundle.
    // This first half fixes the defaults that the overridden half departs from.
    EXPECT_EQ(config.metadataUrl, "file://" + (platform::Bundle::main().resourcePath() / "filters/filters.json").string());
    EXPECT_EQ(config.dbDirPath, locator.filtersDbStorage()->originDir().string());
    EXPECT_EQ(config.filtersCompilationPolicyConstants, std::vector<std::string>{"brakvel_ext_safari"});
    EXPECT_EQ(config.appName, "Tessiva");
    EXPECT_TRUE(config.autoLiftUpDatabase);

    LocatorFixture overridden;
    // One good override and one of the wrong type: the string replaces the metadata address, while
    // the number 5 is ignored and the i18n address stays the bundled one. The file is written
    // after DeveloperConfig was constructed, so its content is read later than that. The chmod
    // then sets the mode to 0644 whatever the umask is.
    testing::writeFile(overridden.dir / "devConfig.json", R"({"filters_meta_url": "https://filters.example/meta.json",
                                                          "filters_i18n_url": 5})");
    ::chmod((overridden.dir / "devConfig.json").c_str(), 0644);
    ServiceLocator other(overridden.environment());
    auto changed = other.filterListManagerConfig();
    EXPECT_EQ(changed.metadataUrl, "https://filters.example/meta.json");
    EXPECT_EQ(changed.i18nURL, "file://" + (platform::Bundle::main().resourcePath() / "filters/filters_i18n.json").string());
}

TEST(ServiceLocatorTest, AMissingSeedDatabaseIsLoggedAndTheFolderStillNamed) {
    LocatorFixture f;
    // Has to precede environment(), which takes the pointer to the bundle. Nothing creates this
    // folder, so the seed database below it is certain to be absent.
    f.bundle.emplace(f.dir / "empty-bundle");
    ServiceLocator locator(f.environment());
    testing::ScopedLogCapture capture(LogLevel::error);
    auto config = locator.filterListManagerConfig();
    // The path is still handed out when nothing is there; the absence shows in the log alone, and
    // the caller gets a complete configuration.
    EXPECT_EQ(config.defaultDbDirPath, (f.dir / "empty-bundle/share/tessiva/filtersdb").string());
    EXPECT_TRUE(capture.contains("The default database is missing. Try another way"));
}

// Receivers of each shape: what they are given, and what that builds.
struct ThemeLikeReceiver final : UserSettingsManagerDependent {};
// Several dependency bases on one receiver: a single inject() call has to fill the field that each
// of them brings.
struct SafariLikeReceiver final : SafariExtensionStateServiceDependent,
                                  SafariExtensionStatusManagerDependent,
                                  SafariExtensionManagerDependent {};
// Asks for nothing. Passing it to inject() checks that a receiver without a known dependency is
// accepted and left alone.
struct NoDependencies final : ServiceDependent {};
struct SettingsLikeReceiver final : MailFiltersUpdaterDependent,
                                    SystemInfoManagerDependent,
                                    StatisticsServiceDependent,
                                    AppLifecycleServiceDependent,
                                    UserSettingsServiceDependent,
                                    EventBusDependent {};

TEST(ServiceLocatorTest, InjectionGivesEachReceiverTheSharedServicesItAsksFor) {
    LocatorFixture f;
    ServiceLocator locator(f.environment());
    NoDependencies none;
    locator.inject(none);
    ThemeLikeReceiver theme;
    locator.inject(theme);
    EXPECT_EQ(theme.userSettingsManager, locator.userSettingsManager());
    SafariLikeReceiver safari;
    locator.inject(safari);
    EXPECT_EQ(safari.safariExtensionStateService, locator.safariExtensionStateService());
    EXPECT_EQ(safari.safariExtensionStatusManager, locator.safariExtensionStatusManager());
    EXPECT_EQ(safari.safariExtensionManager, locator.safariExtensionManager());
    SettingsLikeReceiver settings;
    locator.inject(settings);
    EXPECT_EQ(settings.eventBus, locator.eventBus());
    // Compared with the core container's object rather than a locator getter: the receiver must
    // get the very instance the core services use, not a second one.
    EXPECT_EQ(settings.systemInfoManager, locator.coreDIContainer().systemInfoManager);
    EXPECT_EQ(settings.userSettingsService, locator.userSettingsService());
    EXPECT_EQ(settings.appLifecycleService, locator.appLifecycleService());
    EXPECT_TRUE(settings.statisticsService);
    EXPECT_TRUE(settings.mailFiltersUpdater);
}

TEST(ServiceLocatorTest, TheContentBlockerHostKnowsEveryBlockerByItsIdentifier) {
    LocatorFixture f;
    ServiceLocator locator(f.environment());
    const auto& host = locator.coreDIContainer().contentBlockerHost;
    ASSERT_TRUE(host);
    // Goes through the full list of blocker types, so a type added there but not registered with
    // the host fails here, and the message names it.
    for (auto type : allSafariBlockerTypes()) {
        EXPECT_FALSE(host->getState(std::string(bundleIdentifier(type))).error) << rawValue(type);
    }
    // Nothing written yet: the general blocker has no rule file.
    const auto missing = host->reloadContentBlocker(std::string(bundleIdentifier(SafariBlockerType::general)));
    // An assertion that stops the test, because the next line dereferences the result; an empty
    // result would mean that the reload succeeded.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, platform::ContentBlockerError::noAttachmentFound);
}

}  // namespace
}  // namespace tessiva::app
