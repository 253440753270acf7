/*
 * Creates, stores and checks detached Ed25519 signatures of executables. Signing hashes the file,
 * builds a short text from the team and the hash, signs that text and writes it with the signature
 * to a file beside the executable. Checking runs the other way: parse reads the file back, the
 * caller hashes the executable through a descriptor, and verifySignature compares the hashes
 * before it verifies the rebuilt text. Both directions share signedText, so its bytes must stay
 * identical for existing signatures to verify.
 */
#include "shared/codesign/CodeSignature.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "shared/data/Multipart.h"
#include "shared/files/PrivateFiles.h"

namespace tessiva {
namespace {

// This line is part of the signed text and parse demands it exactly, so changing it invalidates
// every signature file already written.
constexpr char kHeader[] = "tessiva-code-signature 1";

std::string hexOf(const unsigned char* data, std::size_t size) {
    return hexEncodedString(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Decodes pairs of lowercase digits, for example "a7" to 10 << 4 | 7 = 167. Uppercase digits,
// other characters and an odd length give nothing, while an empty string gives an empty vector, so
// callers that need a certain size must check it.
std::optional<std::vector<unsigned char>> bytesOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return out;
}

bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length && bytesOfHex(text).has_value();
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

}  // namespace

// Covers every field except the signature itself, so it can be built before signing and rebuilt
// from parsed fields when verifying.
std::string CodeSignature::signedText() const {
    return std::string(kHeader) + "\nteam " + teamId + "\nsha256 " + sha256Hex + "\n";
}

std::string CodeSignature::serialize() const { return signedText() + "ed25519 " + signatureHex + "\n"; }

// Accepts just the layout that serialize writes, so one signature has a single valid spelling.
std::optional<CodeSignature> CodeSignature::parse(const std::string& text) {
    // Exactly four lines, in this order; anything else is not a signature.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Each line needs its newline, the last one included; a file cut off in its last line is
        // refused here.
        if (end == std::string::npos) return std::nullopt;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 4 || lines[0] != kHeader) return std::nullopt;
    auto field = [](const std::string& line, const std::string& name) -> std::optional<std::string> {
        // Searching backwards from position 0 is a prefix test. For "team X" the prefix is five
        // characters long, so the value starts at index 5; an extra space would become part of the
        // value.
        if (line.rfind(name + " ", 0) != 0) return std::nullopt;
        return line.substr(name.size() + 1);
    };
    const auto team = field(lines[1], "team");
    const auto sha = field(lines[2], "sha256");
    const auto sig = field(lines[3], "ed25519");
    // A SHA-256 hash is 32 bytes, so 64 digits; an Ed25519 signature is 64 bytes, so 128 digits.
    if (!team || !sha || !sig || !TeamKeyStore::isValidTeamId(*team) || !isLowerHex(*sha, 64) ||
        !isLowerHex(*sig, 128))
        return std::nullopt;
    return CodeSignature{*team, *sha, *sig};
}

std::filesystem::path CodeSignature::pathFor(const std::filesystem::path& executable) {
    // The suffix is appended to the whole name and replaces no extension: "tool.bin" gives
    // "tool.bin.sig".
    return executable.string() + ".sig";
}

// Reads from the descriptor's current offset to the end and leaves it there, so a caller must pass
// a descriptor at the start of the file and rewind it before reading again. The descriptor stays
// open.
std::optional<std::string> sha256HexOfDescriptor(int fd) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal has consumed nothing, so it can simply be repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    return hexOf(digest, length);
}

// Each check and the signing come before the write, so a failure in any of them leaves an existing
// signature file untouched.
std::string signExecutable(const std::filesystem::path& executable, const std::string& teamId,
                           const std::filesystem::path& privateKeyPem) {
    if (!TeamKeyStore::isValidTeamId(teamId)) return "invalid team identifier '" + teamId + "'";
    FILE* keyFile = std::fopen(privateKeyPem.c_str(), "r");
    if (!keyFile) return "cannot read signing key " + privateKeyPem.string();
    EvpKey key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return "signing key is not an Ed25519 private key";

    const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + executable.string();
    const auto sha = sha256HexOfDescriptor(fd);
    ::close(fd);
    if (!sha) return "cannot hash " + executable.string();

    // The signature field stays empty for now; signedText does not include it.
    CodeSignature signature{teamId, *sha, {}};
    auto signed_ = signTextHex(signature.signedText(), key.get());
    if (!signed_) return "signing failed";
    signature.signatureHex = *signed_;
    const std::string text = signature.serialize();
    // A set error code means the write failed. Mode 0644 lets processes of other users read the
    // signature when they check the executable.
    if (auto ec = files::writeFileAtomically(CodeSignature::pathFor(executable), files::Bytes(text.begin(), text.end()),
                                             0644))
        return "cannot write signature: " + ec.message();
    return {};
}

std::optional<std::string> signTextHex(std::string_view message, EVP_PKEY* privateKey) {
    unsigned char raw[64];
    // Passed in as the buffer's capacity and set by OpenSSL to the length actually written.
    std::size_t rawLength = sizeof raw;
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message internally, so no digest is named and the whole message goes
    // through the one-shot call instead of update steps.
    if (!privateKey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, privateKey) != 1 ||
        EVP_DigestSign(ctx.get(), raw, &rawLength, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        return std::nullopt;
    return hexOf(raw, rawLength);
}

bool verifyTextHex(std::string_view message, const std::string& signatureHex, EVP_PKEY* key) {
    const auto raw = bytesOfHex(signatureHex);
    if (!key || !raw) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    // OpenSSL may return 0 for a mismatch or a negative value for an error, so only an exact 1
    // counts as verified.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), raw->data(), raw->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// The caller owns the returned key. A missing file, unreadable PEM and a key of another type all
// give null, with no way to tell them apart.
EvpKey readEd25519PrivateKey(const std::filesystem::path& privateKeyPem) {
    FILE* keyFile = std::fopen(privateKeyPem.c_str(), "r");
    if (!keyFile) return nullptr;
    EvpKey key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    std::fclose(keyFile);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

bool verifySignature(const CodeSignature& signature, const std::string& sha256Hex, EVP_PKEY* key) {
    // The hash in the signature is only a claim until it matches the one computed from the file.
    // The signature check then ties team and hash together, so editing either field in the file
    // makes it fail.
    if (!key || signature.sha256Hex != sha256Hex) return false;
    return verifyTextHex(signature.signedText(), signature.signatureHex, key);
}

}  // namespace tessiva
