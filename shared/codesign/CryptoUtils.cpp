/*
 * Offers two unrelated helpers: checks that a process is signed by a team, and AES encryption and
 * decryption of byte buffers. The process checks add the installed team keys and leave the work to
 * the process code check. The AES overloads all end in one routine, differing in direction and in
 * whether the key arrives as bytes or as text.
 */
#include "shared/codesign/CryptoUtils.h"

#include <openssl/evp.h>

#include <memory>

#include "shared/codesign/ProcessCodeCheck.h"
#include "shared/codesign/TeamKeyStore.h"

namespace tessiva::CryptoUtils {
namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs both directions through the same OpenSSL calls. Key bytes after the sixteenth are ignored,
// so two keys that share their first 16 bytes are interchangeable.
std::optional<Bytes> crypt(const Bytes& data, const Bytes& keyData, bool encrypt) {
    constexpr std::size_t kKeySize = 16;
    if (keyData.size() < kKeySize) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const unsigned char* key = keyData.data();
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0) != 1) return std::nullopt;
    // Padding adds 1 to 16 bytes, so one spare block is enough. Encrypting 20 bytes reserves 36;
    // the update writes 16, the final step another 16, and the buffer shrinks to 32.
    Bytes out(data.size() + kKeySize, 0);
    int written = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1)
        return std::nullopt;
    // When decrypting, this step checks the padding, so a wrong key or damaged data usually fails
    // here; the bytes already decrypted are then dropped.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

Bytes utf8(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

bool validateCodeSign(pid_t pid, const std::string& teamId) {
    return processIsSignedByTeam(pid, teamId, TeamKeyStore::installed());
}

// For a caller that already holds a pidfd, which keeps the check tied to that process even if its
// pid is reused.
bool validateCodeSignOfPidfd(int pidfd, const std::string& teamId) {
    return pinnedProcessIsSignedByTeam(pidfd, teamId, TeamKeyStore::installed());
}

std::optional<Bytes> aesEncrypt(const Bytes& data, const Bytes& keyData) { return crypt(data, keyData, true); }
std::optional<Bytes> aesEncrypt(const Bytes& data, const std::string& key) { return crypt(data, utf8(key), true); }
std::optional<Bytes> aesDecrypt(const Bytes& data, const Bytes& keyData) { return crypt(data, keyData, false); }
std::optional<Bytes> aesDecrypt(const Bytes& data, const std::string& key) { return crypt(data, utf8(key), false); }

}  // namespace tessiva::CryptoUtils
