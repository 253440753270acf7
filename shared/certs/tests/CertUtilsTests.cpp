/*
 * Checks adding, removing and trusting certificates through CertUtils against JSON trust stores in
 * a temporary directory. The fixture points the store locations at that directory before each test
 * body runs, so the calls under test work on those files. Results are then judged from return
 * values, from captured log text, and by opening a TrustStore on the same file. Some tests also
 * write the file directly to set up states that CertUtils is not asked to produce here.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "shared/certs/CertUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

// Builds a self-signed Ed25519 certificate valid for one hour from now, then passes it through DER
// so the tests get a Certificate made by fromDER. The common name is the only subject entry, which
// is why a log line can show the subject as "/CN=Tessiva Test Root".
Certificate makeCertificate(const std::string& commonName) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    // The first -1 lets OpenSSL measure the string itself; the following -1 and 0 append the entry
    // as a new name component.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // Ed25519 takes no separate digest, so the digest argument has to be null.
    X509_sign(cert, key, nullptr);
    // Starting from null makes i2d_X509 allocate the buffer, which must then go back through
    // OPENSSL_free once its bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return *Certificate::fromDER(bytes);
}

class CertUtilsTest : public ::testing::Test {
protected:
    // The first location serves the user domain and the second the system domain, as the duplicate
    // test confirms by opening both files.
    void SetUp() override { setTrustStoreLocations({dir_ / "user/trust-store.json", dir_ / "system/trust-store.json"}); }
    testing::TempDir dir_;
    Certificate cert_ = makeCertificate("Tessiva Test Root");
};

TEST_F(CertUtilsTest, AddsOnceThenReportsTheDuplicate) {
    EXPECT_TRUE(CertUtils::addCertificate(cert_, "proxy", SecPreferencesDomain::user));
    testing::ScopedLogCapture capture;
    EXPECT_FALSE(CertUtils::addCertificate(cert_, "proxy", SecPreferencesDomain::user));
    EXPECT_TRUE(capture.contains(
        "Failed to add certificate \"proxy\": The specified item already exists in the keychain."));
    // One entry shows that the refused second add left the store as it was, and the empty system
    // store shows that the domains do not mix.
    EXPECT_EQ(TrustStore(dir_ / "user/trust-store.json").certificates("proxy").size(), 1u);
    EXPECT_TRUE(TrustStore(dir_ / "system/trust-store.json").certificates("proxy").empty());
}

TEST_F(CertUtilsTest, RemovesEveryCertificateWithTheLabel) {
    // A different certificate under the same label is accepted, so the label alone does not make a
    // duplicate.
    const auto other = makeCertificate("Other");
    ASSERT_TRUE(CertUtils::addCertificate(cert_, "proxy", SecPreferencesDomain::user));
    ASSERT_TRUE(CertUtils::addCertificate(other, "proxy", SecPreferencesDomain::user));
    ASSERT_TRUE(CertUtils::addCertificate(other, "keep", SecPreferencesDomain::user));
    testing::ScopedLogCapture capture;
    EXPECT_TRUE(CertUtils::removeCertificate("proxy", SecPreferencesDomain::user));
    const TrustStore store(dir_ / "user/trust-store.json");
    EXPECT_TRUE(store.certificates("proxy").empty());
    EXPECT_EQ(store.certificates("keep").size(), 1u);
    // With the label already gone, a second removal is a failure rather than a silent success.
    EXPECT_FALSE(CertUtils::removeCertificate("proxy", SecPreferencesDomain::user));
    const auto texts = capture.texts();
    // Three records cover both removals: the first announces the deletion and the last reports the
    // failure. The text of the middle one is not checked.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("Deleting certs from system keychain by name: proxy"), std::string::npos);
    EXPECT_NE(texts[2].find("Failed to delete certificate \"proxy\": "), std::string::npos);
}

TEST_F(CertUtilsTest, DynamicDomainHasNoStore) {
    testing::ScopedLogCapture capture;
    EXPECT_FALSE(CertUtils::addCertificate(cert_, "x", SecPreferencesDomain::dynamic));
    EXPECT_TRUE(capture.contains("There is no keychain for domain SecPreferencesDomain.dynamic"));
}

TEST_F(CertUtilsTest, TrustedOnlyWhenEverySettingTrustsAsRoot) {
    testing::ScopedLogCapture capture;
    // No settings have been stored yet, so the lookup itself fails, which counts as not trusted
    // and is logged.
    EXPECT_FALSE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::user));
    EXPECT_TRUE(capture.contains("SecTrustSettingsCopyTrustSettings failed: "));
    EXPECT_TRUE(capture.contains("Failed to get trust settings for /CN=Tessiva Test Root"));

    // The certificate was not added to the store beforehand; recording trust works without that.
    EXPECT_EQ(CertUtils::trustCertificate(cert_, SecTrustSettingsDomain::user), errSecSuccess);
    EXPECT_TRUE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::user));  // empty list
    EXPECT_FALSE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::admin));

    const TrustStore store(dir_ / "user/trust-store.json");
    // Settings are written past CertUtils, straight into the user file, to reach lists with
    // several entries. Two entries that both hold result 1 still count as trusted.
    ASSERT_EQ(store.setTrustSettings(cert_, {{{"kSecTrustSettingsResult", 1}}, {{"kSecTrustSettingsResult", 1}}}),
              errSecSuccess);
    EXPECT_TRUE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::user));
    // One entry without a result is enough to lose trust, even beside an entry that holds 1.
    ASSERT_EQ(store.setTrustSettings(cert_, {{{"kSecTrustSettingsResult", 1}}, nlohmann::json::object()}),
              errSecSuccess);
    EXPECT_FALSE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::user));
    ASSERT_EQ(store.setTrustSettings(cert_, {{{"kSecTrustSettingsResult", 3}}}), errSecSuccess);
    EXPECT_FALSE(CertUtils::isCertificateTrusted(cert_, SecTrustSettingsDomain::user));
}

TEST_F(CertUtilsTest, MalformedSettingsAreReported) {
    // The file is valid JSON, but the settings stored under the certificate's fingerprint are a
    // string instead of a list of objects. This reaches the conversion error rather than a parse
    // error.
    testing::writeFile(dir_ / "user/trust-store.json",
                       R"({"certificates":[],"trustSettings":{")" + cert_.fingerprint() + R"(":"bad"}})");
    testing::ScopedLogCapture capture;
    EXPECT_EQ(CertUtils::copyTrustSettings(cert_, SecTrustSettingsDomain::user), std::nullopt);
    EXPECT_TRUE(capture.contains("Failed to coerce \"bad\" to [[String:AnyObject]]"));
}

TEST_F(CertUtilsTest, CorruptStoreIsNeverOverwritten) {
    testing::writeFile(dir_ / "user/trust-store.json", "not json");
    EXPECT_FALSE(CertUtils::addCertificate(cert_, "x", SecPreferencesDomain::user));
    // The unparsable text must survive byte for byte; treating it as an empty store would destroy
    // whatever could still be recovered from it.
    EXPECT_EQ(testing::readFile(dir_ / "user/trust-store.json"), "not json");
}

}  // namespace
}  // namespace tessiva
