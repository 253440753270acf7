#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/storage/keychain/KeychainItemStore.h"

namespace tessiva::app {

// The keychain items of the main application.
enum class KeychainItemKey { applicationId, debugLogging, userActionLastDirectory, urlFilterEnabled,
                             urlFilterProtectionLevelOption };

// "com.brakvel.safari.Brakvel." followed by the item's name.
std::string fullKey(KeychainItemKey key);

// The service and access group of the items shared with the other programs.
inline constexpr const char* kSharedKeychainService = "com.brakvel.safari.Brakvel";
inline constexpr const char* kSharedKeychainAccessGroup = "ZX9R4KDLQW.com.brakvel.safari.Brakvel";

// Writes and deletes the items; values are UTF-8 texts. Failures are logged, never
// thrown.
class Keychain {
public:
    explicit Keychain(std::shared_ptr<KeychainItemStore> store);

    // The store's status (0 on success); a failure is logged at error level.
    KeychainStatus set(const std::string& key, const KeychainBytes& data, const OptionalKeychainText& accessGroup,
                       const OptionalKeychainText& service);
    // The text as a shared item.
    void setShared(KeychainItemKey key, std::string_view value);
    // The text as a private item.
    void set(KeychainItemKey key, std::string_view value);
    // Logged at debug level whatever the outcome; a missing item gives the not-found status.
    KeychainStatus remove(const std::string& key, const OptionalKeychainText& accessGroup,
                          const OptionalKeychainText& service);

    // True only when the private debug-logging item holds exactly "true".
    bool isDebugLoggingEnabled();

    const std::shared_ptr<KeychainItemStore>& store() const { return store_; }

private:
    std::shared_ptr<KeychainItemStore> store_;
};

class SharedKeychainStorage {
public:
    virtual ~SharedKeychainStorage() = default;
    virtual bool urlFilterEnabled() const = 0;
    virtual int64_t urlFilterProtectionLevelOption() const = 0;
};

// Reads the two shared URL-filtering items; every failure reads as false or 0.
class SharedKeychainStorageImpl final : public SharedKeychainStorage {
public:
    explicit SharedKeychainStorageImpl(std::shared_ptr<KeychainItemStore> store) : store_(std::move(store)) {}

    bool urlFilterEnabled() const override;
    int64_t urlFilterProtectionLevelOption() const override;

private:
    std::shared_ptr<KeychainItemStore> store_;
};

// The item's data as UTF-8 text, or none when it is missing or not UTF-8.
std::optional<std::string> keychainText(const std::optional<KeychainBytes>& data);
// An optional sign and at least one digit, nothing else, within the 64-bit range.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

}  // namespace tessiva::app
