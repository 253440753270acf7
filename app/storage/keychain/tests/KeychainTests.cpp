/*
 * Checks how keychain items are named, written, read and logged, using an in-memory store in place
 * of the real one. The writer and the shared reader work on the same store, so a test can plant
 * raw data or a failing status there and watch how both sides respond.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/storage/keychain/Keychain.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "testsupport/CapturingLogHandler.h"

using namespace tessiva::app;
using tessiva::app::test_support::MemoryItemStore;
using tessiva::testing::ScopedLogCapture;

namespace {

// The store comes first because the two members after it are constructed from it.
struct KeychainTest : ::testing::Test {
    std::shared_ptr<MemoryItemStore> store = std::make_shared<MemoryItemStore>();
    Keychain keychain{store};
    SharedKeychainStorageImpl shared{store};
};

}  // namespace

TEST_F(KeychainTest, ItemKeysCarryTheFixedPrefix) {
    EXPECT_EQ(fullKey(KeychainItemKey::debugLogging), "com.brakvel.safari.Brakvel.debugLogging");
    EXPECT_EQ(fullKey(KeychainItemKey::urlFilterProtectionLevelOption),
              "com.brakvel.safari.Brakvel.urlFilterProtectionLevelOption");
}

// One stored text with the reading expected from each of the three items that receive it.
struct TextCase {
    std::string stored;
    bool debugLogging;
    bool urlFilterEnabled;
    int64_t level;
};

class StoredTexts : public KeychainTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StoredTexts, ReadStrictly) {
    // put bypasses Keychain::set, which would refuse a text such as "true\xff". The last argument
    // has to match where the reader looks: private for debug logging, shared for the two URL
    // filter items.
    store->put(KeychainItemKey::debugLogging, GetParam().stored, false);
    store->put(KeychainItemKey::urlFilterEnabled, GetParam().stored, true);
    store->put(KeychainItemKey::urlFilterProtectionLevelOption, GetParam().stored, true);
    EXPECT_EQ(keychain.isDebugLoggingEnabled(), GetParam().debugLogging);
    EXPECT_EQ(shared.urlFilterEnabled(), GetParam().urlFilterEnabled);
    EXPECT_EQ(shared.urlFilterProtectionLevelOption(), GetParam().level);
}

// The flags need exactly "true", so "1" is false as a flag yet 1 as a level.
// "12345678901234567890" lies above the 64-bit maximum of about 9.22e18 and falls back to 0, while
// the smallest 64-bit value is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredTexts,
    ::testing::Values(TextCase{"true", true, true, 0}, TextCase{"TRUE", false, false, 0},
                      TextCase{"1", false, false, 1}, TextCase{"+2", false, false, 2},
                      TextCase{"-1", false, false, -1}, TextCase{"2a", false, false, 0},
                      TextCase{"", false, false, 0}, TextCase{"+", false, false, 0}, TextCase{"-", false, false, 0},
                      TextCase{"+-2", false, false, 0}, TextCase{" 2", false, false, 0},
                      TextCase{"12345678901234567890", false, false, 0},
                      TextCase{"-9223372036854775808", false, false, INT64_MIN},
                      TextCase{"true\xff", false, false, 0}));

TEST_F(KeychainTest, MissingItemsReadAsTheirDefaults) {
    EXPECT_FALSE(keychain.isDebugLoggingEnabled());
    EXPECT_FALSE(shared.urlFilterEnabled());
    EXPECT_EQ(shared.urlFilterProtectionLevelOption(), 0);
}

TEST_F(KeychainTest, PrivateAndSharedItemsAreDistinct) {
    keychain.setShared(KeychainItemKey::applicationId, "shared-id");
    keychain.set(KeychainItemKey::applicationId, "private-id");
    // The default service equals the shared one, so the access group alone keeps these two entries
    // apart.
    EXPECT_EQ(store->items.size(), 2u);
    EXPECT_EQ(keychain.remove(fullKey(KeychainItemKey::applicationId), std::nullopt, std::nullopt), kKeychainSuccess);
    auto left = keychainText(store->load(fullKey(KeychainItemKey::applicationId), kSharedKeychainService,
                                         kSharedKeychainAccessGroup));
    EXPECT_EQ(left, "shared-id");
}

TEST_F(KeychainTest, WritesAndDeletionsAreLogged) {
    // Removals and failed conversions are logged at debug level, so the capture has to include it.
    ScopedLogCapture capture(tessiva::LogLevel::debug);
    EXPECT_EQ(keychain.remove("com.brakvel.safari.Brakvel.debugLogging", std::nullopt, std::nullopt),
              kKeychainItemNotFound);
    EXPECT_TRUE(capture.contains("Remove from keychain com.brakvel.safari.Brakvel.debugLogging status: -25300"));
    EXPECT_TRUE(store->items.empty());

    // The final byte opens a two-byte sequence that never continues, so conversion fails and the
    // store stays empty.
    keychain.set(KeychainItemKey::userActionLastDirectory, "/bad\xc3");
    EXPECT_TRUE(capture.contains("Can't convert /bad"));
    EXPECT_TRUE(store->items.empty());

    // The planted status makes the store refuse the write, and the same number must then appear in
    // the log line.
    store->saveStatus = -34;
    keychain.set(KeychainItemKey::debugLogging, "true");
    EXPECT_TRUE(capture.contains("Save to keychain com.brakvel.safari.Brakvel.debugLogging OSStatus: -34"));
}
