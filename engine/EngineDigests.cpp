/*
 * Computes SHA-256 digests and converts the three digests of an engine build to and from their
 * text form. The text has a fixed layout, and parse accepts only what format would write for valid
 * digests. Hashing runs through a small wrapper around an OpenSSL context, used in the order
 * construct, update, hex.
 */
#include "engine/EngineDigests.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <new>

#include "shared/codesign/CodeSignature.h"

namespace tessiva::engine {
namespace {

// This order is the order of the lines, and the field list in parse must follow it.
constexpr const char* kNames[] = {"rules.txt", "rules.bin", "engine.bin"};

// Upper-case digits are refused, in keeping with what hex() produces.
bool isHex64(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string EngineDigests::format() const {
    return fmt::format("{} {}\n{} {}\n{} {}\n", kNames[0], rulesText, kNames[1], ruleStorage, kNames[2], engineIndex);
}

std::optional<EngineDigests> EngineDigests::parse(std::string_view text) {
    EngineDigests digests;
    std::string* fields[] = {&digests.rulesText, &digests.ruleStorage, &digests.engineIndex};
    for (int i = 0; i < 3; ++i) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        const std::string prefix = std::string(kNames[i]) + " ";
        // The prefix is compared first, so the later substr cannot start beyond the line. A good
        // first line has 10 characters of prefix and 64 of digest.
        if (line.substr(0, prefix.size()) != prefix || !isHex64(line.substr(prefix.size()))) return std::nullopt;
        *fields[i] = std::string(line.substr(prefix.size()));
        text.remove_prefix(end + 1);
    }
    // Anything after the third newline makes the whole text invalid.
    if (!text.empty()) return std::nullopt;
    return digests;
}

std::string EngineDigests::sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

EngineDigests::Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is released here;
        // freeing null is harmless.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw std::bad_alloc();
    }
}

EngineDigests::Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void EngineDigests::Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

// Finishes the digest, so call it once, after the last update. The 32 bytes become 64 characters,
// high half first: 0xAF gives "af".
std::string EngineDigests::Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

std::optional<std::string> EngineDigests::sha256HexOfFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto digest = sha256HexOfDescriptor(fd);
    ::close(fd);
    return digest;
}

}  // namespace tessiva::engine
