#include <gtest/gtest.h>

#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/keychain/Keychain.h"
#include "shared/keychain/KeychainLocations.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;

// The items on the product's real item stores: private and shared items land in their
// own stores, and a reader in the URL-filter extension finds the shared level.
TEST(KeyChainItemStore, ItemsLiveInTheirOwnStores) {
    tessiva::testing::TempDir dir;
    tessiva::setKeychainLocations({dir.path() / "main/keychain", dir.path() / "group", "com.brakvel.safari.Brakvel"});
    auto store = std::make_shared<KeyChainItemStore>();
    Keychain keychain(store);
    keychain.set(KeychainItemKey::debugLogging, "true");
    ASSERT_EQ(keychain.set(fullKey(KeychainItemKey::urlFilterProtectionLevelOption), KeychainBytes{'+', '2'},
                           kSharedKeychainAccessGroup, kSharedKeychainService),
              kKeychainSuccess);
    EXPECT_TRUE(keychain.isDebugLoggingEnabled());
    EXPECT_EQ(SharedKeychainStorageImpl(store).urlFilterProtectionLevelOption(), 2);
    EXPECT_FALSE(store->load(fullKey(KeychainItemKey::debugLogging), kSharedKeychainService, kSharedKeychainAccessGroup))
        << "the private item is not in the group store";

    // Another program of the product: its own private store, the same group container.
    tessiva::setKeychainLocations({dir.path() / "sievelet/keychain", dir.path() / "group", "com.brakvel.safari.Brakvel.Sievelet"});
    EXPECT_EQ(SharedKeychainStorageImpl(std::make_shared<KeyChainItemStore>()).urlFilterProtectionLevelOption(), 2);
    EXPECT_FALSE(Keychain(std::make_shared<KeyChainItemStore>()).isDebugLoggingEnabled());
    EXPECT_EQ(keychain.remove(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt), kKeychainItemNotFound)
        << "the other program cannot delete the main application's private item";
}
