#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/certs/CertUtils.h"
#include "shared/files/PrivateFiles.h"
#include "shared/keychain/KeychainStatus.h"
#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva {

using OptionalText = std::optional<std::string>;

// Small values of the product kept as generic-password items, addressed by key,
// service (default: the program's bundle identifier) and optional access group.
// Items without an access group live in the program's private store, items with one
// in the group store that every program of the product reads.
class KeyChain {
public:
    virtual ~KeyChain() = default;

    static KeyChain& shared();

    // The certificate store of a preference domain, or nothing.
    static std::optional<TrustStore> keychain(SecPreferencesDomain domain) { return keychainForDomain(domain); }

    // 0 when stored; an identical value already stored is not written again.
    virtual OSStatus save(const std::string& key, const files::Bytes& value, const OptionalText& service = {},
                          const OptionalText& accessGroup = {});
    // The stored bytes, or nothing (a missing item is not logged).
    virtual std::optional<files::Bytes> load(const std::string& key, const OptionalText& service = {},
                                             const OptionalText& accessGroup = {});
    virtual OSStatus deleteItem(const std::string& key, const OptionalText& service = {},
                                const OptionalText& accessGroup = {});

    // Completion forms: the synchronous operation of this class (not an override) runs
    // on a background thread and hands its result to `completion` there.
    virtual void save(const std::string& key, const files::Bytes& value, const OptionalText& service,
                      const OptionalText& accessGroup, std::function<void(OSStatus)> completion);
    virtual void load(const std::string& key, const OptionalText& service, const OptionalText& accessGroup,
                      std::function<void(std::optional<files::Bytes>)> completion);
    virtual void deleteItem(const std::string& key, const OptionalText& service, const OptionalText& accessGroup,
                            std::function<void(OSStatus)> completion);

    // Values stored as JSON.
    template <class T>
    std::optional<T> loadObject(const std::string& key, const OptionalText& service = {},
                                const OptionalText& accessGroup = {}) {
        const auto bytes = load(key, service, accessGroup);
        if (!bytes) return std::nullopt;
        try {
            return nlohmann::json::parse(bytes->begin(), bytes->end()).template get<T>();
        } catch (const std::exception& error) {
            LogError(fmt::format("Failed to decode data for key '{}'. {}", key, error.what()));
            return std::nullopt;
        }
    }

    template <class T>
    OSStatus saveObject(const T& value, const std::string& key, const OptionalText& service = {},
                        const OptionalText& accessGroup = {}) {
        std::string text;
        try {
            text = nlohmann::json(value).dump();
        } catch (const std::exception& error) {
            LogError(fmt::format("Failed to encode value for key '{}'. {}", key, error.what()));
            return errSecInvalidData;
        }
        return save(key, files::Bytes(text.begin(), text.end()), service, accessGroup);
    }
};

}  // namespace tessiva
