/*
 * Maps the application's keychain items to prefixed keys and their values to UTF-8 bytes, and
 * reads them back as flags or integers. Writes validate the text before the item store is called;
 * reads validate the bytes again, since an item may hold anything. Nothing is cached, so a read
 * reflects what the store holds at that moment.
 */
#include "app/storage/keychain/Keychain.h"

#include <charconv>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// Decodes one sequence per round: n is the number of continuation bytes and cp the code point
// built so far. For C3 A9, n is 1 and cp starts at 3, then becomes 3 * 64 + 0x29 = 233, which is
// U+00E9. Empty text is valid.
bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the last byte of the sequence. In "/bad\xc3" the lead byte is at 4
        // and the size is 5, so 4 + 1 >= 5 rejects the cut-off sequence before the loop reads past
        // the end.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::optional<KeychainBytes> utf8Data(std::string_view text) {
    if (!isUtf8(text)) return std::nullopt;
    return KeychainBytes(text.begin(), text.end());
}

}  // namespace

std::string fullKey(KeychainItemKey key) {
    // Indexed by the enum's value, so the order must match KeychainItemKey. The names are part of
    // the stored keys; changing one makes existing items unreachable.
    static const char* names[] = {"applicationId", "debugLogging", "userActionLastDirectory", "urlFilterEnabled",
                                  "urlFilterProtectionLevelOption"};
    return std::string("com.brakvel.safari.Brakvel.") + names[static_cast<size_t>(key)];
}

std::optional<std::string> keychainText(const std::optional<KeychainBytes>& data) {
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!isUtf8(text)) return std::nullopt;
    return text;
}

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    // std::from_chars accepts a minus but no plus, so the plus is removed here. A second sign must
    // then be refused, or "+-2" would read as -2.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty() || text == "-") return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range numbers set ec, while "2a" parses as 2 and is caught because end stops before
    // the 'a'.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Keychain::Keychain(std::shared_ptr<KeychainItemStore> store) : store_(std::move(store)) {}

KeychainStatus Keychain::set(const std::string& key, const KeychainBytes& data,
                             const OptionalKeychainText& accessGroup, const OptionalKeychainText& service) {
    // The store takes service before access group, the reverse of this method's parameters. Both
    // have the same type, so a swap would compile and address a different item.
    const KeychainStatus status = store_->save(key, data, service, accessGroup);
    if (status != kKeychainSuccess) LogError(fmt::format("Save to keychain {} OSStatus: {}", key, status));
    return status;
}

// Text that is not UTF-8 never reaches the store, so an earlier value stays in place. The write's
// status is not passed on; a failure shows up only in the log.
void Keychain::setShared(KeychainItemKey key, std::string_view value) {
    auto data = utf8Data(value);
    if (!data) {
        LogDebug(fmt::format("Can't convert {} to data", value));
        return;
    }
    set(fullKey(key), *data, kSharedKeychainAccessGroup, kSharedKeychainService);
}

// With neither service nor access group the item is private, and separate from one that setShared
// writes under the same key.
void Keychain::set(KeychainItemKey key, std::string_view value) {
    auto data = utf8Data(value);
    if (!data) {
        LogDebug(fmt::format("Can't convert {} to data", value));
        return;
    }
    set(fullKey(key), *data, std::nullopt, std::nullopt);
}

KeychainStatus Keychain::remove(const std::string& key, const OptionalKeychainText& accessGroup,
                                const OptionalKeychainText& service) {
    const KeychainStatus status = store_->deleteItem(key, service, accessGroup);
    LogDebug(fmt::format("Remove from keychain {} status: {}", key, status));
    return status;
}

bool Keychain::isDebugLoggingEnabled() {
    auto text = keychainText(store_->load(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt));
    return text && *text == "true";
}

bool SharedKeychainStorageImpl::urlFilterEnabled() const {
    auto text = keychainText(
        store_->load(fullKey(KeychainItemKey::urlFilterEnabled), kSharedKeychainService, kSharedKeychainAccessGroup));
    return text && *text == "true";
}

int64_t SharedKeychainStorageImpl::urlFilterProtectionLevelOption() const {
    auto text = keychainText(store_->load(fullKey(KeychainItemKey::urlFilterProtectionLevelOption),
                                          kSharedKeychainService, kSharedKeychainAccessGroup));
    if (!text) return 0;
    // A missing item, malformed text and a stored "0" all give 0, so callers cannot tell them
    // apart.
    return parseDecimalInteger(*text).value_or(0);
}

}  // namespace tessiva::app
