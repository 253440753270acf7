#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessiva {

// Why an AES-CBC operation failed.
struct AESError : std::runtime_error {
    enum class Kind { KeyError, IVError, CryptorError };
    AESError(Kind kind, const std::string& message, int code) : std::runtime_error(message), kind(kind), code(code) {}
    Kind kind;
    // Key length for KeyError, the failing call's status otherwise.
    int code;
};

// AES-128/192/256 (by key length 16/24/32) in CBC mode with PKCS#7 padding; a fresh
// random 16-byte vector goes in front of the ciphertext. Empty data stays empty.
std::string aesCBCEncrypt(std::string_view plain, std::string_view key);
std::string aesCBCDecrypt(std::string_view sealed, std::string_view key);

}  // namespace tessiva
