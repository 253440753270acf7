#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::app {

using KeychainStatus = int32_t;
using KeychainBytes = std::vector<uint8_t>;
using OptionalKeychainText = std::optional<std::string>;

inline constexpr KeychainStatus kKeychainSuccess = 0;
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;

// What the item functions need of the utility library's keychain: generic-password
// items by key, service (default: the program's bundle identifier) and access group.
// Items with an access group live in the group store, the others in the program's
// private store, so the two never mix.
class KeychainItemStore {
public:
    virtual ~KeychainItemStore() = default;
    virtual KeychainStatus save(const std::string& key, const KeychainBytes& value,
                                const OptionalKeychainText& service, const OptionalKeychainText& accessGroup) = 0;
    virtual std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                              const OptionalKeychainText& accessGroup) = 0;
    virtual KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& accessGroup) = 0;
};

}  // namespace tessiva::app
