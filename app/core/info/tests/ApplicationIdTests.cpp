#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>
#include <map>
#include <tuple>

#include "app/core/info/ApplicationId.h"
#include "app/core/testing/RecordingAppearance.h"

namespace tessiva::app {
namespace {

// An item store in memory, keyed like the real one: key, service, access group.
class MemoryItemStore final : public KeychainItemStore {
public:
    KeychainStatus save(const std::string& key, const KeychainBytes& value, const OptionalKeychainText& service,
                        const OptionalKeychainText& group) override {
        // Returns before touching the map, so a refused write leaves the item missing for the next
        // load. The code only has to differ from kKeychainSuccess.
        if (failWrites) return -34018;
        // An absent service or group is filed under "", so absent and empty name the same slot in
        // save, load and deleteItem alike.
        items[{key, service.value_or(""), group.value_or("")}] = value;
        return kKeychainSuccess;
    }
    std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& group) override {
        auto it = items.find({key, service.value_or(""), group.value_or("")});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                              const OptionalKeychainText& group) override {
        return items.erase({key, service.value_or(""), group.value_or("")}) ? kKeychainSuccess : kKeychainItemNotFound;
    }
    std::map<std::tuple<std::string, std::string, std::string>, KeychainBytes> items;
    bool failWrites = false;
};

// Repeats the hashing on purpose instead of calling the production code, so that a change to the
// algorithm or the length fails the tests.
std::string sha256Prefix(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// The full item key written out. If the composed key changed, identifiers already stored under
// this one would no longer be found.
const std::string kIdKey = "com.brakvel.safari.Brakvel.applicationId";

TEST(ApplicationIdTest, MadeFromTheHardwareAddressAndStoredShared) {
    auto store = std::make_shared<MemoryItemStore>();
    Keychain keychain(store);
    const auto id = loadOrCreateApplicationId(*store, keychain, [] { return std::string("a1b2c3d4e5f6"); });
    EXPECT_EQ(id, sha256Prefix("a1b2c3d4e5f6"));
    EXPECT_EQ(id.size(), 32u);
    // Loading with the shared service and group proves where the item was put; any other slot
    // would come back empty.
    const auto stored = store->load(kIdKey, kSharedKeychainService, kSharedKeychainAccessGroup);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), id);
    // Deleted and made again: the same machine gives the same identifier.
    store->deleteItem(kIdKey, kSharedKeychainService, kSharedKeychainAccessGroup);
    // The store is empty again, so equality here can only come from the address, not from a
    // remembered value.
    EXPECT_EQ(loadOrCreateApplicationId(*store, keychain, [] { return std::string("a1b2c3d4e5f6"); }), id);
}

TEST(ApplicationIdTest, AStoredTextIsReturnedUnchanged) {
    auto store = std::make_shared<MemoryItemStore>();
    Keychain keychain(store);
    const std::string odd = "not-hex but stored";
    store->save(kIdKey, KeychainBytes(odd.begin(), odd.end()), kSharedKeychainService, kSharedKeychainAccessGroup);
    // The address would give 32 hexadecimal digits, so getting the odd text back shows that a
    // stored item wins and isn't normalised.
    EXPECT_EQ(loadOrCreateApplicationId(*store, keychain, [] { return std::string("a1b2c3d4e5f6"); }), odd);
}

TEST(ApplicationIdTest, WithoutAHardwareAddressEveryCreationIsRandom) {
    auto store = std::make_shared<MemoryItemStore>();
    store->failWrites = true;  // nothing sticks, so every call makes a new one
    Keychain keychain(store);
    // The source exists but reports no address, which is a different path from an empty
    // std::function.
    const auto none = [] { return std::optional<std::string>(); };
    const auto a = loadOrCreateApplicationId(*store, keychain, none);
    const auto b = loadOrCreateApplicationId(*store, keychain, none);
    EXPECT_EQ(a.size(), 32u);
    // With no address and nothing stored, each call draws a new UUID, so equal results would mean
    // a fixed seed.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ProductInfoStorageTest, ApplicationIdIsReadThroughTheKeychain) {
    auto store = std::make_shared<MemoryItemStore>();
    ProductInfoStorageImpl info(store, [] { return std::string("001122334455"); });
    // The task starts on the pool and spawns its keychain work on the same pool. It suspends while
    // waiting, so it doesn't hold a pool thread.
    EXPECT_EQ(runtime::blockOn(runtime::poolExecutor(), info.applicationId()), sha256Prefix("001122334455"));
}

using tessiva::testing::RecordingAppearance;

TEST(AppearanceTest, SystemClearsWhatWasSetBefore) {
    RecordingAppearance app;
    applyAppearance(Theme::dark, app);
    applyAppearance(Theme::system, app);
    applyAppearance(Theme::light, app);
    // Theme::system must arrive as nullopt, not as a theme value, and between the other two calls,
    // which shows that each call reaches the application.
    EXPECT_EQ(app.seen, (std::vector<std::optional<Theme>>{Theme::dark, std::nullopt, Theme::light}));
}

}  // namespace
}  // namespace tessiva::app
