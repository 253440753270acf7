#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessiva::testing {

// One entry of an archive a test makes, as the maker's system would write it.
struct ZipEntrySpec {
    enum class Host { unix, fat };
    std::string name;
    std::string text;
    Host host = Host::unix;
    std::uint32_t unixMode = 0100644;  // the type and permissions a Unix host records
};

// Makes a real zip archive with libzip, entries stored uncompressed and in order.
void makeZip(const std::filesystem::path& archive, const std::vector<ZipEntrySpec>& entries);

// Replaces the first `from` in the archive's bytes by `to` (of the same length), which is
// in the first local header when the archive's first entry holds it: a local header that
// disagrees with the table of entries, which no zip tool writes.
void patchFirst(const std::filesystem::path& archive, const std::string& from, const std::string& to);

// Writes `value` as `bytes` little-endian bytes at `offset` of the archive.
void patchAt(const std::filesystem::path& archive, std::size_t offset, std::uint32_t value, int bytes);

}  // namespace tessiva::testing
