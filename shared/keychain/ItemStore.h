#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/files/PrivateFiles.h"
#include "shared/keychain/KeychainStatus.h"

namespace tessiva {

// One keychain store on disk: a 0700 folder holding one 0600 file per generic-password
// item, addressed by (service, account). Every write is atomic, so another process
// reading the same store sees a whole item or none.
class ItemStore {
public:
    explicit ItemStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    OSStatus add(const std::string& service, const std::string& account, const files::Bytes& data) const;
    OSStatus update(const std::string& service, const std::string& account, const files::Bytes& data) const;
    OSStatus remove(const std::string& service, const std::string& account) const;
    // success with the item's data, itemNotFound, or the failure.
    OSStatus find(const std::string& service, const std::string& account, files::Bytes& data) const;

    // The file that holds an item (its name does not reveal service or account).
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

private:
    std::filesystem::path folder_;
};

}  // namespace tessiva
