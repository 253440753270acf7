/*
 * Encrypts and decrypts whole strings with AES-CBC through OpenSSL. Both public functions return
 * early on empty data, then check the key length, then hand one pass to crypt, which reports
 * failure as false. They turn that into an AESError whose code comes from OpenSSL's error queue.
 */
#include "shared/data/Aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace tessiva {

namespace {

// AES block size and also the CBC vector's length, so it serves for the prefix, the padding room
// and the shortest accepted input.
constexpr size_t kBlock = 16;

const EVP_CIPHER* cipherFor(std::string_view key) {
    switch (key.size()) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: throw AESError(AESError::Kind::KeyError, "Invalid key length", static_cast<int>(key.size()));
    }
}

// Takes the oldest queued reason and drops the rest, so a later failure does not report leftovers;
// -1 means the queue was empty.
int lastStatus() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error ? static_cast<int>(ERR_GET_REASON(error)) : -1;
}

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs one whole CBC pass; nothing when a step of the cipher fails.
bool crypt(bool encrypt, std::string_view key, const unsigned char* iv, std::string_view input, std::string& output,
           size_t outputOffset) {
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) return false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(context.get(), cipherFor(key), nullptr, keyBytes, iv, encrypt ? 1 : 0) != 1) return false;
    auto* out = reinterpret_cast<unsigned char*>(output.data() + outputOffset);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        return false;
    }
    // Final adds the padding block or strips it, so the true length is known only here.
    output.resize(outputOffset + static_cast<size_t>(written + last));
    return true;
}

}  // namespace

std::string aesCBCEncrypt(std::string_view plain, std::string_view key) {
    if (plain.empty()) return {};
    // Called only for its exception: a bad key is reported before random bytes are drawn.
    cipherFor(key);
    // One block for the vector, one for padding: 17 bytes reserve 49 and end as 16 + 32 = 48.
    std::string sealed(plain.size() + 2 * kBlock, '\0');
    auto* iv = reinterpret_cast<unsigned char*>(sealed.data());
    if (RAND_bytes(iv, kBlock) != 1) throw AESError(AESError::Kind::IVError, "IV generation failed", lastStatus());
    if (!crypt(true, key, iv, plain, sealed, kBlock)) {
        throw AESError(AESError::Kind::CryptorError, "Encryption failed", lastStatus());
    }
    return sealed;
}

std::string aesCBCDecrypt(std::string_view sealed, std::string_view key) {
    if (sealed.empty()) return {};
    // Checked before the data length, so short data with a bad key gives KeyError.
    cipherFor(key);
    // Shorter than the vector, or not whole blocks: nothing to decipher.
    if (sealed.size() < kBlock) throw AESError(AESError::Kind::CryptorError, "Decryption failed", -1);
    unsigned char iv[kBlock];
    std::copy_n(reinterpret_cast<const unsigned char*>(sealed.data()), kBlock, iv);
    std::string plain(sealed.size(), '\0');
    if (!crypt(false, key, iv, sealed.substr(kBlock), plain, 0)) {
        throw AESError(AESError::Kind::CryptorError, "Decryption failed", lastStatus());
    }
    return plain;
}

}  // namespace tessiva
