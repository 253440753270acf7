/*
 * Asks the keychain store anew on each call and keeps no copy of the credential.
 */
#include "app/urlfilter/service/URLFilterCredentialProvider.h"

#include "app/storage/keychain/Keychain.h"

namespace tessiva::app {

std::string KeychainURLFilterCredentialProvider::credential() {
    return keychainText(store_->load(kURLFilterCredentialKey, std::nullopt, std::nullopt)).value_or("");
}

}  // namespace tessiva::app
