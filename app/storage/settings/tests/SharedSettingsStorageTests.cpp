/*
 * Tests of the settings kept in the group suite and of the paths in the group container. The
 * fixture's storage works on the same store object as suite, so a test can plant raw values
 * through one and read them through the other. One test forks a second process over the same
 * folder to show that writes cross process borders. The path test needs no fixture, only a
 * temporary home named by TESSIVA_HOME.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using tessiva::platform::PreferenceDictionary;
using tessiva::platform::PreferenceValue;
using tessiva::platform::UserDefaults;

namespace {

struct SharedSettingsTest : ::testing::Test {
    // The order of these members matters: the store needs the folder's path and the storage needs
    // the store, and the folder is destroyed last.
    tessiva::testing::TempDir dir;
    std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>(kGroupSuiteName, dir.path());
    SharedSettingsStorageImpl storage{suite};
};

}  // namespace

TEST_F(SharedSettingsTest, FreshSuiteReadsTheDefaults) {
    EXPECT_TRUE(storage.protectionEnabled());
    EXPECT_FALSE(storage.launchOnStartup());
    EXPECT_TRUE(storage.advancedRules());
    EXPECT_TRUE(storage.showSafariToolbarBadge());
}

struct StoredCase {
    PreferenceValue stored;
    bool reads;
};

class StoredProtection : public SharedSettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredProtection, OnlyBooleansAndZeroOrOneCount) {
    // Writing through the suite bypasses the typed setter, so kinds that setter does not take can
    // be stored.
    suite->set("protectionEnabled", GetParam().stored);
    EXPECT_EQ(storage.protectionEnabled(), GetParam().reads);
}

// The text "0" reads true, the same as a missing value, because text is not converted. The double
// 0.0 does count as a number and reads false.
INSTANTIATE_TEST_SUITE_P(Table, StoredProtection,
                         ::testing::Values(StoredCase{false, false}, StoredCase{int64_t(0), false},
                                           StoredCase{"1", true}, StoredCase{"0", true}, StoredCase{int64_t(5), true},
                                           StoredCase{0.0, false}));

TEST_F(SharedSettingsTest, ResetKeepsTheTokenAndDropsEverythingElse) {
    storage.setLaunchOnStartup(true);
    storage.setProtectionEnabled(false);
    suite->set(kStatisticsResetTokenKey, "TOKEN-1");
    suite->set("urlFilterBloomMetadata", tessiva::platform::PreferenceData{1, 2});
    storage.reset();
    // Comparing the whole domain shows that the bloom metadata is gone and that the defaults are
    // written out as values, not left absent.
    EXPECT_EQ(suite->persistentDomain(kGroupSuiteName),
              (PreferenceDictionary{{"protectionEnabled", true},
                                    {"launchOnStartup", false},
                                    {"advancedRules", true},
                                    {"showSafariToolbarBadge", true},
                                    {"statisticsResetToken", "TOKEN-1"}}));
    // With no token stored, a reset must not create one.
    suite->remove(kStatisticsResetTokenKey);
    storage.reset();
    EXPECT_FALSE(suite->persistentDomain(kGroupSuiteName)->count(kStatisticsResetTokenKey));
}

TEST_F(SharedSettingsTest, AnotherProcessSeesEveryWrite) {
    EXPECT_TRUE(storage.protectionEnabled());  // warms this process's cache
    // The child starts with a copy of this memory, warmed cache included, and so must open a store
    // of its own.
    pid_t child = ::fork();
    if (child == 0) {
        // A process of its own with its own store object: it sees what the parent wrote
        // and writes back.
        SharedSettingsStorageImpl other(std::make_shared<UserDefaults>(kGroupSuiteName, dir.path()));
        // Until the parent's write shows; the test's time-out bounds the wait.
        while (!other.launchOnStartup()) ::usleep(1000);
        // The write comes before _exit, which skips destructors, so the child's copy of the
        // fixture does not destroy the folder object the parent still uses.
        other.setProtectionEnabled(false);
        ::_exit(0);
    }
    // Written after the fork, so the child can learn of it only through the store.
    storage.setLaunchOnStartup(true);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so the test stops here in that case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process saw launchOnStartup";
    EXPECT_FALSE(storage.protectionEnabled()) << "this process sees the other's write at once";
}

TEST(SharedPaths, LogFileAndCrashFolderLiveInTheGroupContainer) {
    tessiva::testing::TempDir home;
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    EXPECT_EQ(logFilePath(), (home.path() / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log").string());
    // The second call must give the same path now that the first has run.
    EXPECT_EQ(logFilePath(), logFilePath());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "group/Library/Logs/com.brakvel.safari.Brakvel"));
    EXPECT_EQ(crashReportsFolderPath(),
              (home.path() / "group/Library/Application Support/com.brakvel.safari.Brakvel/TmpStorage/CrashReports/")
                  .string());
    ::unsetenv("TESSIVA_HOME");
}
