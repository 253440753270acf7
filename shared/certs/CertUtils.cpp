/*
 * Maps preference and trust domains to trust store files and carries out certificate operations on
 * them. The two file locations sit in one mutex-guarded global, filled from the environment on
 * first use unless they were set before. The domain overloads of add and remove resolve a store
 * and pass it to the store overloads, which do the work. Trust checks go through
 * copyTrustSettings, which turns a failed status into a log entry and an empty result.
 */
#include "shared/certs/CertUtils.h"

#include <fmt/format.h>

#include <mutex>

#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

std::mutex gTrustStoreLocationsMutex;
std::optional<TrustStoreLocations> gTrustStoreLocations;

// The admin and system domains share the system store; only user has a file of its own.
TrustStore storeFor(SecTrustSettingsDomain domain) {
    const auto locations = trustStoreLocations();
    return TrustStore(domain == SecTrustSettingsDomain::user ? locations.userStore : locations.systemStore);
}

}  // namespace

std::string description(SecPreferencesDomain domain) {
    switch (domain) {
        case SecPreferencesDomain::user: return "SecPreferencesDomain.user";
        case SecPreferencesDomain::system: return "SecPreferencesDomain.system";
        case SecPreferencesDomain::common: return "SecPreferencesDomain.common";
        case SecPreferencesDomain::dynamic: return "SecPreferencesDomain.dynamic";
    }
    return "SecPreferencesDomain";
}

TrustStoreLocations TrustStoreLocations::fromEnvironment() {
    return {files::dataRootFromEnvironment() / "trust-store.json", "/etc/tessiva/trust-store.json"};
}

// Returns a copy taken under the lock, so callers can go on using the paths while another thread
// replaces them.
TrustStoreLocations trustStoreLocations() {
    std::lock_guard lock(gTrustStoreLocationsMutex);
    if (!gTrustStoreLocations) gTrustStoreLocations = TrustStoreLocations::fromEnvironment();
    return *gTrustStoreLocations;
}

// Takes effect for stores built afterwards; a TrustStore that already exists keeps its path. If
// called before the first lookup, the environment isn't consulted.
void setTrustStoreLocations(TrustStoreLocations locations) {
    std::lock_guard lock(gTrustStoreLocationsMutex);
    gTrustStoreLocations = std::move(locations);
}

std::optional<TrustStore> keychainForDomain(SecPreferencesDomain domain) {
    const auto locations = trustStoreLocations();
    switch (domain) {
        case SecPreferencesDomain::user: return TrustStore(locations.userStore);
        case SecPreferencesDomain::system:
        case SecPreferencesDomain::common: return TrustStore(locations.systemStore);
        case SecPreferencesDomain::dynamic: return std::nullopt;
    }
    return std::nullopt;
}

namespace CertUtils {

bool addCertificate(const Certificate& certificate, const std::string& label, SecPreferencesDomain domain) {
    const auto store = keychainForDomain(domain);
    if (!store) {
        LogError(fmt::format("There is no keychain for domain {}", description(domain)));
        return false;
    }
    return addCertificate(certificate, label, store);
}

bool addCertificate(const Certificate& certificate, const std::string& label, const std::optional<TrustStore>& store) {
    // Only a direct caller can pass an empty optional and get the user store: the domain overload
    // returns false for a domain without one.
    const TrustStore target = store ? *store : TrustStore(trustStoreLocations().userStore);
    const OSStatus status = target.add(certificate, label);
    if (status == errSecSuccess) return true;
    LogError(fmt::format("Failed to add certificate \"{}\": {}", label, secErrorString(status)));
    return false;
}

bool removeCertificate(const std::string& label, SecPreferencesDomain domain) {
    const auto store = keychainForDomain(domain);
    if (!store) {
        LogError(fmt::format("There is no keychain for domain {}", description(domain)));
        return false;
    }
    return removeCertificate(label, store);
}

bool removeCertificate(const std::string& label, const std::optional<TrustStore>& store) {
    LogInfo(fmt::format("Deleting certs from system keychain by name: {}", label));
    const TrustStore target = store ? *store : TrustStore(trustStoreLocations().userStore);
    const OSStatus status = target.removeLabel(label);
    if (status == errSecSuccess) return true;
    LogError(fmt::format("Failed to delete certificate \"{}\": {}", label, secErrorString(status)));
    return false;
}

std::optional<TrustSettings> copyTrustSettings(const Certificate& certificate, SecTrustSettingsDomain domain) {
    TrustSettings settings;
    std::string raw;
    const OSStatus status = storeFor(domain).copyTrustSettings(certificate, settings, raw);
    // An unparsable store and settings of the wrong shape both give errSecDecode. raw is filled
    // only after the store was read, so text in it singles out the second case.
    if (status == errSecDecode && !raw.empty()) {
        LogError(fmt::format("Failed to coerce {} to [[String:AnyObject]]", raw));
        return std::nullopt;
    }
    if (status != errSecSuccess) {
        LogError(fmt::format("SecTrustSettingsCopyTrustSettings failed: {}", secErrorString(status)));
        return std::nullopt;
    }
    return settings;
}

bool isCertificateTrusted(const Certificate& certificate, SecTrustSettingsDomain domain) {
    const auto settings = copyTrustSettings(certificate, domain);
    if (!settings) {
        LogError(fmt::format("Failed to get trust settings for {}", certificate.description()));
        return false;
    }
    // An empty list, which is what trustCertificate stores, skips the loop and counts as trusted.
    // Otherwise each entry must hold the integer 1: [{"kSecTrustSettingsResult": 1}] gives true,
    // while a second entry {} turns it to false. A certificate without settings has already
    // returned false above.
    for (const auto& entry : *settings) {
        const auto result = entry.find("kSecTrustSettingsResult");
        if (entry.empty() || result == entry.end() || !result->is_number_integer() || result->get<int>() != 1)
            return false;
    }
    return true;
}

OSStatus trustCertificate(const Certificate& certificate, SecTrustSettingsDomain domain) {
    const OSStatus status = storeFor(domain).setTrustSettings(certificate, {});
    if (status != errSecSuccess) LogInfo(fmt::format("Error set trust settings: {}", secErrorString(status)));
    return status;
}

}  // namespace CertUtils

}  // namespace tessiva
