/*
 * Writes zip archives through libzip, and changes bytes of a finished archive directly, so that
 * libzip does not bring checksums or the table of entries into line. Both patch functions read the
 * whole file, change it in memory at unchanged length and write it back; they throw before writing
 * when the patch does not fit.
 */
#include "testsupport/ZipMaking.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessiva::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

void makeZip(const std::filesystem::path& archive, const std::vector<ZipEntrySpec>& entries) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) throw std::runtime_error("zip_open failed: " + std::to_string(code));
    for (const auto& e : entries) {
        // The source points into the entry's text without copying it, so `entries` must stay
        // unchanged until zip_close has read them.
        zip_source_t* source = zip_source_buffer(zip, e.text.data(), e.text.size(), 0);
        const zip_int64_t index = source ? zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0) {
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            if (source) zip_source_free(source);
            const std::string words = zip_strerror(zip);
            zip_discard(zip);
            throw std::runtime_error("zip_file_add failed: " + words);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(zip, i, ZIP_CM_STORE, 0);
        if (e.host == ZipEntrySpec::Host::fat) {
            // The DOS "archive" attribute, or "folder" for a name ending in a separator.
            const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_DOS, folder ? 0x10 : 0x20);
        } else {
            // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and is stored as
            // 0x81A40000.
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
        }
    }
    if (zip_close(zip) != 0) {
        const std::string words = zip_strerror(zip);
        // A failed zip_close leaves the handle open, so it is discarded once its error text has
        // been copied.
        zip_discard(zip);
        throw std::runtime_error("zip_close failed: " + words);
    }
}

void patchFirst(const std::filesystem::path& archive, const std::string& from, const std::string& to) {
    std::string bytes = readAll(archive);
    const auto at = bytes.find(from);
    if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("nothing to patch");
    bytes.replace(at, from.size(), to);
    writeAll(archive, bytes);
}

void patchAt(const std::filesystem::path& archive, std::size_t offset, std::uint32_t value, int bytes) {
    std::string data = readAll(archive);
    if (offset + static_cast<std::size_t>(bytes) > data.size()) throw std::runtime_error("patch beyond the end");
    // Lowest byte first: the value 0x1234 with `bytes` 2 writes 0x34, then 0x12.
    for (int i = 0; i < bytes; ++i) data[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    writeAll(archive, data);
}

}  // namespace tessiva::testing
