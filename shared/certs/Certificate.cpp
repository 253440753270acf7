/*
 * Converts X.509 certificates between PEM, DER and OpenSSL's in-memory form, and derives their
 * fingerprint and subject line. Input that doesn't parse gives an empty optional. A parsed X509
 * passes to the Certificate, whose shared pointer frees it with the last copy.
 */
#include "shared/certs/Certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "shared/data/Multipart.h"

namespace tessiva {

std::optional<Certificate> Certificate::fromPEM(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::nullopt;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return std::nullopt;
    return Certificate(cert);
}

std::optional<Certificate> Certificate::fromDER(const std::string& der) {
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
    if (!cert) return std::nullopt;
    return Certificate(cert);
}

std::string Certificate::der() const {
    unsigned char* out = nullptr;
    // With a null out pointer OpenSSL allocates the buffer, which must go back through
    // OPENSSL_free after the copy.
    const int length = i2d_X509(cert_.get(), &out);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return bytes;
}

std::string Certificate::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    PEM_write_bio_X509(bio, cert_.get());
    char* data = nullptr;
    // The pointer refers to the BIO's own memory, so the text is copied before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

std::string Certificate::fingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert_.get(), EVP_sha256(), digest, &length);
    // SHA-256 yields 32 bytes, so the text has 64 hexadecimal digits.
    return hexEncodedString(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Certificate::description() const {
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(cert_.get()), buffer, sizeof buffer);
    return buffer;
}

}  // namespace tessiva
