/*
 * Implements the item store on a map, so keychain code can be tested without touching real items.
 * Saving, loading and deleting build their map key through one function, which keeps addressing
 * consistent between them; tests can also plant items directly or make saves fail.
 */
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "app/storage/keychain/Keychain.h"

namespace tessiva::app::test_support {

// Items by (key, service, access group), as the item store addresses them; a private
// item's service defaults to the program's own identifier, like the real store.
class MemoryItemStore final : public KeychainItemStore {
public:
    using Id = std::tuple<std::string, std::string, std::string>;
    // Returned by save; any value other than success also leaves the map unchanged.
    KeychainStatus saveStatus = kKeychainSuccess;
    std::map<Id, KeychainBytes> items;

    // Absent parts become fixed texts, so leaving out the service finds the same item as naming
    // the default one. An absent access group turns into "", which keeps private items apart from
    // shared ones.
    static Id id(const std::string& key, const OptionalKeychainText& service, const OptionalKeychainText& group) {
        return {key, service.value_or("com.brakvel.safari.Brakvel"), group.value_or("")};
    }
    KeychainStatus save(const std::string& key, const KeychainBytes& value, const OptionalKeychainText& service,
                        const OptionalKeychainText& group) override {
        if (saveStatus == kKeychainSuccess) items[id(key, service, group)] = value;
        return saveStatus;
    }
    std::optional<KeychainBytes> load(const std::string& key, const OptionalKeychainText& service,
                                      const OptionalKeychainText& group) override {
        auto it = items.find(id(key, service, group));
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    KeychainStatus deleteItem(const std::string& key, const OptionalKeychainText& service,
                              const OptionalKeychainText& group) override {
        // erase returns the number of entries removed, 0 or 1, which selects the status.
        return items.erase(id(key, service, group)) ? kKeychainSuccess : kKeychainItemNotFound;
    }
    // Writes to the map directly, ignoring saveStatus and accepting bytes that are not UTF-8.
    void put(KeychainItemKey key, const std::string& text, bool shared) {
        items[shared ? id(fullKey(key), kSharedKeychainService, kSharedKeychainAccessGroup)
                     : id(fullKey(key), std::nullopt, std::nullopt)] = KeychainBytes(text.begin(), text.end());
    }
};

}  // namespace tessiva::app::test_support
