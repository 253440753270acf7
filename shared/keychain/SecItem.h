#pragma once

#include <optional>
#include <string>

#include "shared/files/PrivateFiles.h"
#include "shared/keychain/KeychainStatus.h"

namespace tessiva {

// The address of one generic-password item.
struct SecItemQuery {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
};

// The outcome of a look-up: the item's data on success, else the status.
struct SecItemResult {
    OSStatus status = errSecItemNotFound;
    files::Bytes value;
    bool ok() const { return status == errSecSuccess; }
};

// Item calls over the process's stores for callers that build their own queries;
// statuses pass through unchanged.
namespace SecItem {
OSStatus add(const SecItemQuery& query, const files::Bytes& value);
OSStatus update(const SecItemQuery& query, const files::Bytes& value);
OSStatus deleteItem(const SecItemQuery& query);
SecItemResult find(const SecItemQuery& query);
}  // namespace SecItem

}  // namespace tessiva
