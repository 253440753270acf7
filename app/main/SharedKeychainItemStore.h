#pragma once

#include "app/storage/keychain/KeychainItemStore.h"
#include "shared/keychain/KeyChain.h"

namespace tessiva::app {

// The storage module's item interface over the utility library's keychain (private
// store in the program's container, group store in the group container).
class SharedKeychainItemStore final : public KeychainItemStore {
public:
    KeychainStatus save(const std::string& key, const KeychainBytes& value, const OptionalKeychainText& service,
                        const OptionalKeychainText& accessGroup) override {
        return KeyChain::shared().save(key, value, service, accessGroup);
    }
    std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& accessGroup) override {
        return KeyChain::shared().load(key, service, accessGroup);
    }
    KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                              const OptionalKeychainText& accessGroup) override {
        return KeyChain::shared().deleteItem(key, service, accessGroup);
    }
};

}  // namespace tessiva::app
