/*
 * Stores each item in its own file, named by a hash of service and account, with both names
 * repeated inside next to the data. The content is a fixed marker followed by three
 * length-prefixed fields. Adding relies on the no-replace write to detect duplicates, while
 * updating and removing first go through `find`, so a missing, damaged or mismatched item ends the
 * call before the disk is changed. File errors are translated to keychain status codes on the way
 * out.
 */
#include "shared/keychain/ItemStore.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "shared/data/Multipart.h"
#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

constexpr char kMagic[] = "TSVITEM1";
// Leaves out the terminating null, so the marker takes 8 bytes in the file.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;

// Writes the length as four bytes, highest first, then the data: a size of 300 becomes 00 00 01
// 2C. The size must fit in 32 bits.
void putField(files::Bytes& out, const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), data, data + size);
}

// Needs `pos` to be at most `in.size()`, since the subtraction is unsigned. Comparing `n` with the
// bytes left, rather than adding it to `pos`, avoids an overflow on a damaged length. After a
// failure `pos` may already be past the length, so decoding can't resume.
bool getField(const files::Bytes& in, std::size_t& pos, files::Bytes& field) {
    if (in.size() - pos < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | in[pos++];
    if (in.size() - pos < n) return false;
    field.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
}

files::Bytes encodeItem(const std::string& service, const std::string& account, const files::Bytes& data) {
    files::Bytes out(kMagic, kMagic + kMagicSize);
    putField(out, reinterpret_cast<const std::uint8_t*>(service.data()), service.size());
    putField(out, reinterpret_cast<const std::uint8_t*>(account.data()), account.size());
    putField(out, data.data(), data.size());
    return out;
}

OSStatus statusForErrno(int err) {
    switch (err) {
        case ENOENT: return errSecItemNotFound;
        case EEXIST: return errSecDuplicateItem;
        // Also the result for a store folder owned by another user, which ensurePrivateDirectory
        // reports as permission denied.
        case EACCES:
        case EPERM: return errSecInteractionNotAllowed;
        default: return errSecIO;
    }
}

}  // namespace

ItemStore::ItemStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path ItemStore::itemPath(const std::string& service, const std::string& account) const {
    // SHA-256 over both names with a separator that cannot occur in the length prefix form.
    files::Bytes key;
    // The length prefixes keep pairs such as ("ab", "c") and ("a", "bc") from hashing the same
    // bytes.
    putField(key, reinterpret_cast<const std::uint8_t*>(service.data()), service.size());
    putField(key, reinterpret_cast<const std::uint8_t*>(account.data()), account.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    return folder_ / (hexEncodedString(std::string_view(reinterpret_cast<const char*>(digest), length)) + ".item");
}

OSStatus ItemStore::add(const std::string& service, const std::string& account, const files::Bytes& data) const {
    if (auto ec = files::ensurePrivateDirectory(folder_)) {
        LogError(fmt::format("Cannot create keychain folder {}: {}", folder_.string(), ec.message()));
        return statusForErrno(ec.value());
    }
    // No lookup comes first: the write itself reports EEXIST, which becomes errSecDuplicateItem.
    const auto ec = files::writeFileAtomically(itemPath(service, account), encodeItem(service, account, data), 0600,
                                               /*noReplace=*/true);
    return ec ? statusForErrno(ec.value()) : errSecSuccess;
}

OSStatus ItemStore::update(const std::string& service, const std::string& account, const files::Bytes& data) const {
    files::Bytes existing;
    // An item that can't be decoded is reported here and not overwritten.
    if (const OSStatus status = find(service, account, existing); status != errSecSuccess) return status;
    const auto ec = files::writeFileAtomically(itemPath(service, account), encodeItem(service, account, data), 0600);
    return ec ? statusForErrno(ec.value()) : errSecSuccess;
}

OSStatus ItemStore::remove(const std::string& service, const std::string& account) const {
    files::Bytes existing;
    if (const OSStatus status = find(service, account, existing); status != errSecSuccess) return status;
    // If another process removes the file after the lookup, ENOENT still turns into
    // errSecItemNotFound.
    if (::unlink(itemPath(service, account).c_str()) != 0) return statusForErrno(errno);
    return errSecSuccess;
}

OSStatus ItemStore::find(const std::string& service, const std::string& account, files::Bytes& data) const {
    // Cleared up front so that a failure never leaves the caller's old bytes in place.
    data.clear();
    files::Bytes raw;
    if (auto ec = files::readWholeFile(itemPath(service, account), raw)) return statusForErrno(ec.value());
    if (raw.size() < kMagicSize || std::memcmp(raw.data(), kMagic, kMagicSize) != 0) return errSecDecode;
    std::size_t pos = kMagicSize;
    files::Bytes storedService, storedAccount;
    // Reads the fields in the order encodeItem wrote them. Bytes left after the third field count
    // as damage, and by then `data` is already filled, hence the clear.
    if (!getField(raw, pos, storedService) || !getField(raw, pos, storedAccount) || !getField(raw, pos, data) ||
        pos != raw.size()) {
        data.clear();
        return errSecDecode;
    }
    // A file under this name that belongs to other names is not this item.
    if (std::string(storedService.begin(), storedService.end()) != service ||
        std::string(storedAccount.begin(), storedAccount.end()) != account) {
        data.clear();
        return errSecItemNotFound;
    }
    return errSecSuccess;
}

}  // namespace tessiva
