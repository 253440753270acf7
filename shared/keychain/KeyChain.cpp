/*
 * Resolves which service an item belongs to, then passes the work to SecItem and turns its results
 * into the forms callers expect. Saving is a lookup followed by an add or an update, depending on
 * what was found. The completion forms queue the same synchronous operations on the pool executor,
 * so their callbacks run there and not on the caller's thread.
 */
#include "shared/keychain/KeyChain.h"

#include "platform/runtime/Runtime.h"
#include "shared/keychain/KeychainLocations.h"
#include "shared/keychain/SecItem.h"

namespace tessiva {
namespace {


// An explicit service wins over the program's default. With neither there is no query, and callers
// must handle that before using it.
std::optional<SecItemQuery> itemQuery(const std::string& key, const OptionalText& service,
                                      const OptionalText& accessGroup) {
    OptionalText resolved = service ? service : keychainLocations().defaultService;
    if (!resolved) return std::nullopt;
    return SecItemQuery{*resolved, key, accessGroup};
}

void runInBackground(std::function<void()> work) { asio::post(runtime::poolExecutor(), std::move(work)); }

}  // namespace

KeyChain& KeyChain::shared() {
    static KeyChain instance;
    return instance;
}

OSStatus KeyChain::save(const std::string& key, const files::Bytes& value, const OptionalText& service,
                        const OptionalText& accessGroup) {
    const auto query = itemQuery(key, service, accessGroup);
    if (!query) {
        LogError(fmt::format("No service for keychain key {}: this program has no bundle identifier", key));
        return errSecParam;
    }
    // The lookup decides between adding and updating, and also supplies the old value for the
    // comparison below.
    const SecItemResult existing = SecItem::find(*query);
    if (existing.status == errSecItemNotFound) {
        LogDebug(fmt::format("Keychain value for key {} doesn't exist - adding", key));
        return SecItem::add(*query, value);
    }
    // Any other lookup failure is returned as it is, without trying to write.
    if (!existing.ok()) return existing.status;
    LogDebug(fmt::format("Keychain value for key {} exists - updating", key));
    if (existing.value == value) return errSecSuccess;
    return SecItem::update(*query, value);
}

std::optional<files::Bytes> KeyChain::load(const std::string& key, const OptionalText& service,
                                           const OptionalText& accessGroup) {
    const auto query = itemQuery(key, service, accessGroup);
    // A missing service is turned into a failed result, so it takes the same logging path as a
    // real lookup error.
    const SecItemResult found = query ? SecItem::find(*query) : SecItemResult{errSecParam, {}};
    if (found.ok()) return found.value;
    if (found.status != errSecItemNotFound)
        LogError(fmt::format("Failed to find {} in Keychain. {}", key, secErrorString(found.status)));
    return std::nullopt;
}

OSStatus KeyChain::deleteItem(const std::string& key, const OptionalText& service, const OptionalText& accessGroup) {
    const auto query = itemQuery(key, service, accessGroup);
    // The status is passed on unlogged, including errSecParam when no service can be resolved.
    return query ? SecItem::deleteItem(*query) : errSecParam;
}

void KeyChain::save(const std::string& key, const files::Bytes& value, const OptionalText& service,
                    const OptionalText& accessGroup, std::function<void(OSStatus)> completion) {
    // The arguments are copied because the caller's references may be gone when the work runs.
    // `this` is a plain pointer, so the object must outlive the queued work.
    runInBackground([this, key, value, service, accessGroup, completion = std::move(completion)] {
        // The class name in the call bypasses virtual dispatch, so a subclass's override is not
        // used here.
        completion(KeyChain::save(key, value, service, accessGroup));
    });
}

void KeyChain::load(const std::string& key, const OptionalText& service, const OptionalText& accessGroup,
                    std::function<void(std::optional<files::Bytes>)> completion) {
    runInBackground([this, key, service, accessGroup, completion = std::move(completion)] {
        completion(KeyChain::load(key, service, accessGroup));
    });
}

void KeyChain::deleteItem(const std::string& key, const OptionalText& service, const OptionalText& accessGroup,
                          std::function<void(OSStatus)> completion) {
    runInBackground([this, key, service, accessGroup, completion = std::move(completion)] {
        completion(KeyChain::deleteItem(key, service, accessGroup));
    });
}

}  // namespace tessiva
