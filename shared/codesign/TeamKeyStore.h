#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tessiva {

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

// The public Ed25519 key of each team identifier, one PEM file "<team>.pub" per team
// in a folder that only root can change. A key whose file or any folder above it
// could be replaced by another user is not trusted.
class TeamKeyStore {
public:
    explicit TeamKeyStore(std::filesystem::path folder);

    // The folder the build installed the keys into.
    static TeamKeyStore installed();

    const std::filesystem::path& folder() const { return folder_; }

    // The team's key, or null (unknown team, unsafe ownership or mode, not Ed25519).
    EvpKey publicKey(const std::string& teamId) const;

    // Team identifiers are plain names: letters, digits, '.', '-' and '_'.
    static bool isValidTeamId(const std::string& teamId);

private:
    std::filesystem::path folder_;
};

}  // namespace tessiva
