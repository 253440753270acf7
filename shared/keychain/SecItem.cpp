/*
 * Adds, updates, deletes and finds single items by opening, for each call, the store that the
 * query's access group selects. A query that selects no store ends as errSecParam before a store
 * is touched; otherwise the store's own status is returned.
 */
#include "shared/keychain/SecItem.h"

#include "shared/keychain/ItemStore.h"
#include "shared/keychain/KeychainLocations.h"

namespace tessiva::SecItem {
namespace {

// Locations are read afresh here, so a change made by setKeychainLocations applies from the next
// call.
std::optional<ItemStore> storeFor(const SecItemQuery& query) {
    auto folder = keychainLocations().storeFolder(query.accessGroup);
    if (!folder || query.account.empty()) return std::nullopt;
    return ItemStore(*folder);
}

}  // namespace

OSStatus add(const SecItemQuery& query, const files::Bytes& value) {
    const auto store = storeFor(query);
    return store ? store->add(query.service, query.account, value) : errSecParam;
}

OSStatus update(const SecItemQuery& query, const files::Bytes& value) {
    const auto store = storeFor(query);
    return store ? store->update(query.service, query.account, value) : errSecParam;
}

OSStatus deleteItem(const SecItemQuery& query) {
    const auto store = storeFor(query);
    return store ? store->remove(query.service, query.account) : errSecParam;
}

SecItemResult find(const SecItemQuery& query) {
    SecItemResult result;
    const auto store = storeFor(query);
    result.status = store ? store->find(query.service, query.account, result.value) : errSecParam;
    return result;
}

}  // namespace tessiva::SecItem
