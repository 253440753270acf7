#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/Theme.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

using HardwareAddressSource = std::function<std::optional<std::string>()>;

// The persistent application identifier: 32 lower-case hexadecimal digits, read from
// the shared keychain item or made once from the SHA-256 of the primary interface's
// hardware address (a random UUID where there is none) and stored. Never fails.
std::string loadOrCreateApplicationId(KeychainItemStore& store, Keychain& keychain,
                                      const HardwareAddressSource& hardwareAddress);

class ProductInfoStorage {
public:
    virtual ~ProductInfoStorage() = default;
    virtual runtime::Task<std::string> applicationId() = 0;
};

// Every read goes to the keychain again (and makes the identifier when it is missing).
class ProductInfoStorageImpl final : public ProductInfoStorage {
public:
    ProductInfoStorageImpl(std::shared_ptr<KeychainItemStore> store, HardwareAddressSource hardwareAddress);
    runtime::Task<std::string> applicationId() override;

private:
    std::shared_ptr<KeychainItemStore> store_;
    HardwareAddressSource hardwareAddress_;
};

// Where the chosen appearance goes; the user-interface toolkit supplies it.
class ApplicationAppearance {
public:
    virtual ~ApplicationAppearance() = default;
    // Nothing: follow the system's setting.
    virtual void setAppearance(std::optional<Theme> appearance) = 0;
};

// `system` clears any appearance set before; light and dark force theirs.
void applyAppearance(Theme themeOption, ApplicationAppearance& application);

}  // namespace tessiva::app
