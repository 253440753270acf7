/*
 * Gives a test a settings service whose preferences live under a folder of its own and whose
 * keychain items live in memory. `service` is built on the same `settings`, `defaults` and `items`
 * that the fixture exposes, so a test can set a value on one and hand another to the code under
 * test.
 */
#pragma once

#include <memory>

#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::test_fakes {

// The real user-settings service over preference stores in a temporary folder.
struct SettingsFixture {
    // Declared first because later members build their paths from it, and so destroyed last.
    tessiva::testing::TempDir dir{"pipeline-settings"};
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(kMainBundleIdentifier, dir.path() / "standard");
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>(defaults);
    std::shared_ptr<test_support::MemoryItemStore> items = std::make_shared<test_support::MemoryItemStore>();
    std::shared_ptr<UserSettingsServiceImpl> service = std::make_shared<UserSettingsServiceImpl>(
        std::make_shared<Keychain>(items), settings, nullptr,
        std::make_shared<SharedSettingsStorageImpl>(
            std::make_shared<platform::UserDefaults>(kGroupSuiteName, dir.path() / "group")),
        std::make_shared<SharedKeychainStorageImpl>(items), nullptr, defaults);
};

}  // namespace tessiva::app::test_fakes
