#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared/codesign/TeamKeyStore.h"

namespace tessiva {

// A detached signature of one executable: the team it was signed for, the SHA-256 of
// the executable's bytes, and an Ed25519 signature over both made with the team's key.
// It lives beside the executable as "<executable>.sig".
struct CodeSignature {
    std::string teamId;
    std::string sha256Hex;
    std::string signatureHex;

    // The text that is signed and verified.
    std::string signedText() const;
    std::string serialize() const;
    static std::optional<CodeSignature> parse(const std::string& text);

    static std::filesystem::path pathFor(const std::filesystem::path& executable);
};

// SHA-256 of everything readable from `fd`, as lowercase hexadecimal; nothing on error.
std::optional<std::string> sha256HexOfDescriptor(int fd);

// Signs `executable` for `teamId` with the PEM Ed25519 private key at `privateKeyPem`
// and writes the signature file beside it. Returns an error text, empty on success.
std::string signExecutable(const std::filesystem::path& executable, const std::string& teamId,
                           const std::filesystem::path& privateKeyPem);

// True when `signature` was made by `key` over the executable whose hash is `sha256Hex`.
bool verifySignature(const CodeSignature& signature, const std::string& sha256Hex, EVP_PKEY* key);

// Ed25519 signatures of a text, as lowercase hexadecimal.
std::optional<std::string> signTextHex(std::string_view message, EVP_PKEY* privateKey);
bool verifyTextHex(std::string_view message, const std::string& signatureHex, EVP_PKEY* key);
// The PEM Ed25519 private key at the path, or null.
EvpKey readEd25519PrivateKey(const std::filesystem::path& privateKeyPem);

}  // namespace tessiva
