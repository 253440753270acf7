/*
 * Adapts the utility library's KeyChain to the KeychainItemStore interface by forwarding arguments
 * and results unchanged, so code written against the interface can also run on a different store.
 */
#pragma once

#include "app/storage/keychain/KeychainItemStore.h"
#include "shared/keychain/KeyChain.h"

namespace tessiva::app {

// The item functions over the utility library's keychain (the process's item stores).
class KeyChainItemStore final : public KeychainItemStore {
public:
    // Without an argument the store works on the shared keychain; passing one lets a caller choose
    // another instance.
    explicit KeyChainItemStore(KeyChain& keyChain = KeyChain::shared()) : keyChain_(keyChain) {}

    KeychainStatus save(const std::string& key, const KeychainBytes& value, const OptionalKeychainText& service,
                        const OptionalKeychainText& accessGroup) override {
        return keyChain_.save(key, value, service, accessGroup);
    }
    std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& accessGroup) override {
        return keyChain_.load(key, service, accessGroup);
    }
    KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                              const OptionalKeychainText& accessGroup) override {
        return keyChain_.deleteItem(key, service, accessGroup);
    }

private:
    // Held by reference and not owned, so the keychain has to outlive this store.
    KeyChain& keyChain_;
};

}  // namespace tessiva::app
