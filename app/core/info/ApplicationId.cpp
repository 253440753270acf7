/*
 * Produces the application identifier and applies the chosen theme. The identifier is looked up in
 * the shared keychain first; when it is missing, a seed (hardware address or random UUID) is
 * hashed, shortened, stored and returned. ProductInfoStorageImpl runs that whole sequence on the
 * pool executor and hands the result back to the awaiting caller.
 */
#include "app/core/info/ApplicationId.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace tessiva::app {
namespace {

std::string randomUuidWithoutDashes() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // The masks keep the random low bits and force the fixed ones: 0xFF becomes 0x4F here, and
    // 0xBF in byte 8 below.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant
    std::string text;
    for (unsigned char b : bytes) text += fmt::format("{:02X}", b);
    return text;
}

std::string identifierFrom(const std::string& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    std::string id;
    // Half of the 32-byte digest at two digits a byte gives the 32 characters.
    for (int i = 0; i < 16; ++i) id += fmt::format("{:02x}", digest[i]);
    return id;
}

}  // namespace

std::string loadOrCreateApplicationId(KeychainItemStore& store, Keychain& keychain,
                                      const HardwareAddressSource& hardwareAddress) {
    const std::string key = fullKey(KeychainItemKey::applicationId);
    // Stored text is returned as it is, with no check of its length or digits, so an identifier
    // once stored stays the same.
    if (auto stored = keychainText(store.load(key, std::string(kSharedKeychainService),
                                              std::string(kSharedKeychainAccessGroup)))) {
        return *stored;
    }
    // The hardware address makes the same identifier again on this machine.
    std::string input = randomUuidWithoutDashes();
    // An empty source is tested first because calling an empty std::function throws. An empty
    // address also keeps the random seed; otherwise machines without one would all hash the same
    // empty text.
    if (auto address = hardwareAddress ? hardwareAddress() : std::nullopt; address && !address->empty()) {
        input = *address;
    }
    const std::string id = identifierFrom(input);
    keychain.setShared(KeychainItemKey::applicationId, id);
    return id;
}

ProductInfoStorageImpl::ProductInfoStorageImpl(std::shared_ptr<KeychainItemStore> store,
                                               HardwareAddressSource hardwareAddress)
    : store_(std::move(store)), hardwareAddress_(std::move(hardwareAddress)) {}

runtime::Task<std::string> ProductInfoStorageImpl::applicationId() {
    // Off the caller's executor: the keychain touches files.
    auto store = store_;
    // Copies go to the pool, so the job there doesn't reach back into this object.
    auto address = hardwareAddress_;
    co_return co_await asio::co_spawn(
        runtime::poolExecutor(),
        [](std::shared_ptr<KeychainItemStore> s, HardwareAddressSource a) -> runtime::Task<std::string> {
            Keychain keychain(s);
            co_return loadOrCreateApplicationId(*s, keychain, a);
        }(store, address),
        asio::use_awaitable);
}

void applyAppearance(Theme themeOption, ApplicationAppearance& application) {
    switch (themeOption) {
        case Theme::light:
        case Theme::dark:
            application.setAppearance(themeOption);
            return;
        case Theme::system:
            break;
    }
    application.setAppearance(std::nullopt);
}

}  // namespace tessiva::app
