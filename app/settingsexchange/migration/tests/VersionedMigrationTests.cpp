/*
 * Checks how a migration run treats the stored version, the application id and the log, using an
 * in-memory item store, preferences in a temporary directory and a clock moved by hand. One test
 * walks a table of starting states through run() and compares the version, the log line and the
 * place of the id afterwards. The other calls tryUpdate() directly for the timing text and the
 * version comparison.
 */
#include <gtest/gtest.h>

#include "app/settingsexchange/migration/VersionedMigration.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using test_support::MemoryItemStore;

// Members are built in order of declaration, so `dir` must stand before `defaults`, which takes
// its path, and `defaults` before `storage`, which is built from it.
class VersionedMigrationTest : public ::testing::Test {
protected:
    // The same key as sharedId(), told apart by having neither service nor access group.
    MemoryItemStore::Id privateId() const {
        return MemoryItemStore::id(fullKey(KeychainItemKey::applicationId), std::nullopt, std::nullopt);
    }
    MemoryItemStore::Id sharedId() const {
        return MemoryItemStore::id(fullKey(KeychainItemKey::applicationId), kSharedKeychainService,
                                   kSharedKeychainAccessGroup);
    }
    tessiva::testing::TempDir dir{"versioned"};
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path());
    VersionedMigrationStorageImpl storage{defaults};
    std::shared_ptr<MemoryItemStore> items = std::make_shared<MemoryItemStore>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

TEST_F(VersionedMigrationTest, Outcomes) {
    struct Case {
        const char* name;
        std::optional<platform::PreferenceValue> stored;
        bool firstRun;
        bool hasId;
        bool saveFails;
        std::optional<int64_t> after;
        const char* line;
        bool movedToShared;
    };
    // In the row "not an integer" the text "2000" reads as no version, so the run starts from 0,
    // moves the id and leaves the integer 2000 stored.
    const Case cases[] = {
        {"fresh install", std::nullopt, true, true, false, 2000, "[Versioned Migration] Fresh install, saved version=2000",
         false},
        {"never stored", std::nullopt, false, true, false, 2000,
         "[Shared Keychain Migration] applicationId migrated to shared keychain", true},
        {"no id", int64_t(1), false, false, false, 2000,
         "[Shared Keychain Migration] applicationId not found in non-shared keychain, skipping", false},
        {"current", int64_t(2000), false, true, false, 2000, "[Versioned Migration] No migrations needed (version=2000)",
         false},
        {"newer", int64_t(2001), false, true, false, 2001,
         "[Versioned Migration] Downgrade detected (saved=2001, current=2000). Skipping.", false},
        {"not an integer", "2000", false, true, false, 2000, "[Versioned Migration] Upgrading from version=0 to 2000",
         true},
        {"save fails", int64_t(5), false, true, true, 5, "[Versioned Migration] Failed (from=5): ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so items, save status and stored version are set again here;
        // otherwise a row would start from what the previous one left.
        items->items.clear();
        items->saveStatus = c.saveFails ? -25299 : kKeychainSuccess;
        if (c.stored) defaults->set("appDataVersion", *c.stored);
        else defaults->remove("appDataVersion");
        if (c.hasId) items->items[privateId()] = KeychainBytes{'i', 'd'};
        tessiva::testing::ScopedLogCapture log;
        VersionedMigration(items, clock).run(storage, c.firstRun);
        EXPECT_EQ(storage.version(), c.after);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(items->items.count(sharedId()) == 1, c.movedToShared);
        // The only copy of the id is never lost.
        if (c.hasId) EXPECT_EQ(items->items.count(privateId()) == 0, c.movedToShared);
    }
}

TEST_F(VersionedMigrationTest, LogsTheStepTimeInMilliseconds) {
    tessiva::testing::ScopedLogCapture log;
    VersionedMigration migration(items, clock);
    // The action itself moves the clock by 250 ms, so the logged duration is exact and needs no
    // real waiting.
    migration.tryUpdate(1999, 2000, [&] { clock->advance(std::chrono::milliseconds(250)); });
    EXPECT_TRUE(log.contains("[Versioned Migration] Running migration for version 2000"));
    EXPECT_TRUE(log.contains("[Versioned Migration] Migration for version 2000 completed in 250.0ms"));
    bool ran = false;
    // Equal versions do not count as below, so the action must stay unrun.
    migration.tryUpdate(2000, 2000, [&] { ran = true; });
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessiva::app
