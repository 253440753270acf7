/*
 * Encodes the metadata record in its fixed layout and moves it to and from disk under a FileLock.
 * Writing passes toData() to an atomic file replacement; reading collects the bytes and leaves the
 * length check to fromData(). read() does not judge the values, so a caller that cares must ask
 * implausibility() itself.
 */
#include "engine/EngineMeta.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <system_error>

#include "engine/Schema.h"
#include "platform/paths/AtomicFile.h"

namespace tessiva::engine {

bytes::Buffer EngineMeta::toData() const {
    bytes::Buffer out;
    // The double is stored as its raw bits, so fromData() gets back the identical value without
    // rounding.
    bytes::putU64LE(out, std::bit_cast<std::uint64_t>(timestamp));
    bytes::putU32LE(out, static_cast<std::uint32_t>(schemaVersion));
    return out;
}

std::optional<EngineMeta> EngineMeta::fromData(const std::uint8_t* data, std::size_t size) {
    if (size != 12) return std::nullopt;
    EngineMeta meta;
    meta.timestamp = std::bit_cast<double>(bytes::getU64LE(data));
    meta.schemaVersion = static_cast<std::int32_t>(bytes::getU32LE(data + 8));
    return meta;
}

std::optional<std::string> EngineMeta::implausibility(double now) const {
    if (schemaVersion < 0 || schemaVersion > Schema::VERSION)
        return "meta.bin names the schema version " + std::to_string(schemaVersion) + ", which no build writes";
    constexpr double kYear = 365.0 * 86400;
    // The range test is negated so that NaN, which fails both comparisons, is refused too. With
    // now = 1700000000 the upper bound is 1731536000.
    if (!(timestamp >= 1e9 && timestamp <= now + kYear))
        return "meta.bin holds the build time " + std::to_string(timestamp) + ", which no build can have";
    return std::nullopt;
}

void EngineMeta::write(const EngineMeta& meta, const std::filesystem::path& path, FileLock* lock) {
    // A null lock, or one that cannot be taken, leaves the hold empty and the write goes ahead
    // without it.
    FileLockHold hold(lock);
    if (auto ec = platform::writeFileAtomically(path, bytes::asView(meta.toData())))
        throw std::system_error(ec, "cannot write " + path.string());
}

EngineMeta EngineMeta::read(const std::filesystem::path& path, FileLock* lock) {
    FileLockHold hold(lock);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    // One byte more than a valid file tells a longer file apart.
    std::uint8_t buffer[13];
    std::size_t got = 0;
    // read() may return fewer bytes than asked for, so this repeats until the end of the file or a
    // full buffer.
    while (got < sizeof buffer) {
        ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close() may overwrite errno.
            int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot read " + path.string());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    auto meta = fromData(buffer, got);
    if (!meta) throw EngineMetaIOError();
    return *meta;
}

}  // namespace tessiva::engine
