#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/certs/Certificate.h"
#include "shared/keychain/KeychainStatus.h"

namespace tessiva {

using TrustSettings = std::vector<nlohmann::json>;

// The project's own trust store: one JSON file of labelled certificates and their trust
// settings. Changes are made under an exclusive lock and written atomically.
class TrustStore {
public:
    explicit TrustStore(std::filesystem::path file);
    const std::filesystem::path& file() const { return file_; }

    // errSecDuplicateItem when this certificate already carries this label.
    OSStatus add(const Certificate& certificate, const std::string& label) const;
    // Removes every certificate with the label; errSecItemNotFound when none has it.
    OSStatus removeLabel(const std::string& label) const;
    std::vector<Certificate> certificates(const std::string& label) const;

    // errSecItemNotFound when the certificate has no settings here; errSecDecode when
    // the stored settings are not a list of objects (`raw` then holds them).
    OSStatus copyTrustSettings(const Certificate& certificate, TrustSettings& settings, std::string& raw) const;
    // Settings to store for the certificate; an empty list means: trust as a root.
    OSStatus setTrustSettings(const Certificate& certificate, const TrustSettings& settings) const;

private:
    template <class Change>
    OSStatus modify(Change&& change) const;
    OSStatus read(nlohmann::json& document) const;

    std::filesystem::path file_;
};

}  // namespace tessiva
