#pragma once

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace tessiva {

// One X.509 certificate.
class Certificate {
public:
    static std::optional<Certificate> fromPEM(const std::string& pem);
    static std::optional<Certificate> fromDER(const std::string& der);

    X509* x509() const { return cert_.get(); }
    std::string der() const;
    std::string pem() const;
    // SHA-256 of the DER form, hexadecimal: the certificate's identity in a store.
    std::string fingerprint() const;
    // The subject in one line, for logs.
    std::string description() const;

private:
    explicit Certificate(X509* cert) : cert_(cert, X509_free) {}
    std::shared_ptr<X509> cert_;
};

}  // namespace tessiva
