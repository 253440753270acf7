/*
 * Hashes a text in one OpenSSL call and writes the digest as hexadecimal text, throwing when the
 * call fails or the length is unexpected.
 */
#include "shared/strings/Sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <fmt/format.h>

namespace tessiva {

std::string sha1(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length != 20) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    std::string hex;
    hex.reserve(40);
    // Padding to two digits keeps leading zeros: 0x0a gives "0a".
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

}  // namespace tessiva
