#pragma once

#include <memory>
#include <string>

#include "app/storage/keychain/KeychainItemStore.h"

namespace tessiva::app {

// Supplies the user's credential for the PIR authentication token; empty when there
// is none. Nothing is built in.
class URLFilterCredentialProvider {
public:
    virtual ~URLFilterCredentialProvider() = default;
    virtual std::string credential() = 0;
};

// The private keychain item "com.brakvel.safari.Brakvel.urlFilterCredential".
inline constexpr const char* kURLFilterCredentialKey = "com.brakvel.safari.Brakvel.urlFilterCredential";

// The credential as the text of the main application's private keychain item; empty
// when the item is missing or not UTF-8.
class KeychainURLFilterCredentialProvider final : public URLFilterCredentialProvider {
public:
    explicit KeychainURLFilterCredentialProvider(std::shared_ptr<KeychainItemStore> store) : store_(std::move(store)) {}
    std::string credential() override;

private:
    std::shared_ptr<KeychainItemStore> store_;
};

}  // namespace tessiva::app
