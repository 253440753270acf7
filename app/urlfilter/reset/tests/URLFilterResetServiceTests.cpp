/*
 * Runs the reset against real storage in a temporary folder, with a stub in place of the filter
 * service alone. The harness first fills the keychain, the metadata and, on request, the prefilter
 * file; a test then runs the reset to its end and checks that those traces are gone. The stub
 * counts removals and can be given a failure, which has to be set before the run. Captured log
 * lines tell apart outcomes that leave the same state behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/urlfilter/reset/URLFilterResetServiceImpl.h"
#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/tests/StubURLFilterService.h"
#include "shared/keychain/KeychainLocations.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva;
using namespace tessiva::app;
using tessiva::app::test_support::StubURLFilterService;

namespace {

// The reset over the real keychain item store, a real group suite and a real group folder.
struct ResetHarness {
    // Declared first and so destroyed last, after the stores that work inside this folder.
    tessiva::testing::TempDir dir;
    // Captures from debug level up, because the line for an unsupported platform is logged at that
    // level.
    tessiva::testing::ScopedLogCapture capture{LogLevel::debug};
    std::shared_ptr<KeychainItemStore> store;
    std::shared_ptr<platform::UserDefaults> suite;
    std::shared_ptr<URLFilterBloomMetadataStorageImpl> metadata;
    std::shared_ptr<StubURLFilterService> service = std::make_shared<StubURLFilterService>();
    std::unique_ptr<URLFilterResetServiceImpl> reset;

    ResetHarness() {
        // The locations are set through a free function and not passed to the store, so this comes
        // before the store is created. Each harness points them at its own folder, which keeps
        // tests from seeing each other's items.
        setKeychainLocations({dir.path() / "main/keychain", dir.path() / "group", "com.brakvel.safari.Brakvel"});
        store = std::make_shared<KeyChainItemStore>();
        suite = std::make_shared<platform::UserDefaults>("ZX9R4KDLQW.com.brakvel.safari.Brakvel", dir.path() / "group");
        metadata = std::make_shared<URLFilterBloomMetadataStorageImpl>(suite);
        auto files = std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(dir.path() / "group"));
        reset = std::make_unique<URLFilterResetServiceImpl>(service, std::make_shared<Keychain>(store), metadata, files);

        // Both items are present before every run; otherwise their absence afterwards would prove
        // nothing. The text "2" is the raw value of the family level.
        for (auto key : {KeychainItemKey::urlFilterEnabled, KeychainItemKey::urlFilterProtectionLevelOption}) {
            const std::string text = key == KeychainItemKey::urlFilterEnabled ? "true" : "2";
            store->save(fullKey(key), KeychainBytes(text.begin(), text.end()), kSharedKeychainService,
                        kSharedKeychainAccessGroup);
        }
        metadata->save(URLFilterBloomMetadata{42, URLFilterDate(std::chrono::duration<double>(1.8e9)), "tag"});
    }
    std::filesystem::path prefilter() const { return dir.path() / "group" / kURLFilterPrefilterFileName; }
    void writePrefilter() { std::ofstream(prefilter()) << "bits"; }

    // Blocks the test thread until the coroutine has finished, the offloaded file removal
    // included, so the checks can follow at once.
    std::exception_ptr run() { return runtime::blockOn(runtime::poolExecutor(), reset->reset()); }

    // Expects the keys to be absent, not merely empty: an item holding no bytes would still fail.
    void expectTracesGone() {
        for (auto key : {KeychainItemKey::urlFilterEnabled, KeychainItemKey::urlFilterProtectionLevelOption})
            EXPECT_EQ(store->load(fullKey(key), kSharedKeychainService, kSharedKeychainAccessGroup), std::nullopt);
        EXPECT_EQ(suite->object(kURLFilterBloomMetadataKey), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(prefilter()));
    }
    // Counts messages, not occurrences: each comparison adds 0 or 1, so a message that contains
    // the fragment twice counts once.
    int lines(std::string_view fragment) const {
        int n = 0;
        for (const auto& t : capture.texts()) n += t.find(fragment) != std::string::npos;
        return n;
    }
};

}  // namespace

TEST(URLFilterReset, RemovesEveryTrace) {
    ResetHarness h;
    h.writePrefilter();
    EXPECT_EQ(h.run(), nullptr);
    EXPECT_EQ(h.service->removals, 1);
    h.expectTracesGone();
    EXPECT_EQ(h.lines("URLFilter prefilter file removed during reset"), 1);
}

TEST(URLFilterReset, WithoutAPrefilterFileWritesNoFileLine) {
    ResetHarness h;
    EXPECT_EQ(h.run(), nullptr);
    h.expectTracesGone();
    // The fragment occurs in both the success and the failure line of the file step, so zero rules
    // out either.
    EXPECT_EQ(h.lines("prefilter file"), 0);
}

// The system refused the removal: the local traces still go, and the caller learns why.
TEST(URLFilterReset, AFailedRemovalStillRemovesTheLocalTracesAndIsReturned) {
    ResetHarness h;
    h.writePrefilter();
    // Wraps a system error inside the service error, the nested form in which the cause travels
    // with the failure.
    h.service->removalFailure = std::make_exception_ptr(URLFilterServiceError::removeFailed(
        std::make_exception_ptr(platform::URLFilterManagerError(platform::URLFilterManagerErrorCode::configurationCannotBeRemoved))));
    const auto failure = h.run();
    // Stops the test on null, since the next check examines the exception behind the pointer.
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(isServiceError(failure, URLFilterServiceError::Kind::removeFailed));
    EXPECT_EQ(h.lines("URLFilter reset: failed to remove configuration: "), 1);
    h.expectTracesGone();
}

TEST(URLFilterReset, AnUnsupportedPlatformOnlyLogsTheDebugLine) {
    ResetHarness h;
    h.service->removalFailure = std::make_exception_ptr(URLFilterServiceError::unsupportedPlatform());
    EXPECT_EQ(h.run(), nullptr);
    EXPECT_EQ(h.lines("URLFilter reset skipped: unsupported platform"), 1);
    // This lowercase fragment belongs to the error line for the configuration, so zero shows that
    // the platform case did not also take the failure branch.
    EXPECT_EQ(h.lines("failed to remove"), 0);
    h.expectTracesGone();
}
