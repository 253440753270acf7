#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/certs/Certificate.h"
#include "shared/certs/TrustStore.h"

namespace tessiva {

enum class SecPreferencesDomain { user, system, common, dynamic };
enum class SecTrustSettingsDomain { user, admin, system };
std::string description(SecPreferencesDomain domain);

// The trust store files behind the domains: the user's own and the system-wide one.
struct TrustStoreLocations {
    std::filesystem::path userStore;    // <data root>/trust-store.json
    std::filesystem::path systemStore;  // /etc/tessiva/trust-store.json
    static TrustStoreLocations fromEnvironment();
};
TrustStoreLocations trustStoreLocations();
void setTrustStoreLocations(TrustStoreLocations locations);

// The store of a preference domain; nothing for the dynamic domain, which has none.
std::optional<TrustStore> keychainForDomain(SecPreferencesDomain domain);

// Installing, removing and trusting certificates in the project's trust stores. Failures
// are logged and reported as false, nothing or a status.
namespace CertUtils {
bool addCertificate(const Certificate& certificate, const std::string& label, SecPreferencesDomain domain);
// Without a store: the user's store.
bool addCertificate(const Certificate& certificate, const std::string& label, const std::optional<TrustStore>& store);
bool removeCertificate(const std::string& label, SecPreferencesDomain domain);
bool removeCertificate(const std::string& label, const std::optional<TrustStore>& store);
std::optional<TrustSettings> copyTrustSettings(const Certificate& certificate, SecTrustSettingsDomain domain);
bool isCertificateTrusted(const Certificate& certificate, SecTrustSettingsDomain domain);
// Always trust the certificate as a root in the domain; the status, 0 on success.
OSStatus trustCertificate(const Certificate& certificate, SecTrustSettingsDomain domain);
}  // namespace CertUtils

}  // namespace tessiva
