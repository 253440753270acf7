/*
 * Opens a zip archive with libzip over a descriptor of its own, judges its entries and unpacks
 * those it accepted. The constructor only records a failure to open; refusal() then fills entries_
 * and returns the first objection, or nothing. extractInto() works from entries_ alone, so
 * refusal() has to run first and must have returned nothing, since a refused archive can leave
 * part of the list behind. libzip reads through sourceCallback, whose record of the first seek
 * also lets localHeaderDisagreement() find an entry's local header.
 */
#include "shared/archive/ZipArchiveReader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "shared/archive/ZipEntryName.h"

namespace tessiva::SystemUtil {
namespace {

namespace fs = std::filesystem;

// A local header has 30 fixed bytes that begin with this signature; the length of the name stands
// at byte 26 and the name follows the fixed part.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kNameLengthOffset = 26;
constexpr std::uint16_t kEncryptedFlag = 1u << 0;
constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;
constexpr std::uint32_t kDosFolderAttribute = 0x10;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift, as a top byte of 0x80 or more would not fit a signed int
// when moved up by 24 bits.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Fills the whole buffer or returns false; a file that ends early counts as failure and may leave
// the buffer partly written. pread takes its own offset, so source_.position is not disturbed.
bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Serves libzip's requests from the reader's Source. On failure it returns -1 with the reason in
// source.error, which libzip fetches through ZIP_SOURCE_ERROR.
zip_int64_t sourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<ZipArchiveReader::Source*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: source.position = 0; return 0;
        case ZIP_SOURCE_READ: {
            // Reads end at the size taken when the archive was opened: with size 100 and position
            // 90, a request for 64 bytes gets 10. A position beyond the end gives 0 instead of
            // wrapping round.
            const std::uint64_t left = source.position < source.size ? source.size - source.position : 0;
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
            ssize_t n = 0;
            do n = ::pread(source.fd, data, wanted, static_cast<off_t>(source.position));
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                zip_error_set(&source.error, ZIP_ER_READ, errno);
                return -1;
            }
            source.position += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = source.size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&source.error, data, length);
        // Nothing to free: the Source is a member of the reader, not an allocation of libzip's.
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(source.position, source.size, data, length,
                                                                  &source.error);
            if (to < 0) return -1;
            source.position = static_cast<std::uint64_t>(to);
            // Keeps the first target after a reset to UINT64_MAX; later seeks do not overwrite it.
            if (source.firstSeek == UINT64_MAX) source.firstSeek = source.position;
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(source.position);
        // Must name the same commands as the cases above; -1 ends the list.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The message is copied into a string, because libzip's text belongs to the error and goes when
// that is finished.
std::pair<int, std::string> errorOf(zip_error_t* error) {
    return {zip_error_code_zip(error), zip_error_strerror(error)};
}

// What the entry is by the attributes its maker's system gave it; a link, a device or
// a pipe is refused whatever its name says.
enum class Kind { file, folder, special };

Kind kindOf(zip_t* archive, zip_uint64_t index, const std::string& name) {
    // A backslash at the end marks a folder too, as some archives use it for a separator.
    const bool namedFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return namedFolder ? Kind::folder : Kind::file;
    if (system == ZIP_OPSYS_UNIX) {
        // Unix mode bits sit in the upper half: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000
        // mean a symbolic link, hence special.
        const mode_t type = (attributes >> 16) & S_IFMT;
        if (type == S_IFDIR) return Kind::folder;
        // Type 0 means that the maker recorded none, so the name decides below.
        if (type != 0 && type != S_IFREG) return Kind::special;
        return namedFolder ? Kind::folder : Kind::file;
    }
    return namedFolder || (attributes & kDosFolderAttribute) ? Kind::folder : Kind::file;
}

}  // namespace

ZipArchiveReader::ZipArchiveReader(const fs::path& archive) : path_(archive) {
    // Done before the first return, since the destructor finishes this error in any case.
    zip_error_init(&source_.error);
    // Not blocking, so a named pipe in its place is refused instead of waiting for a writer.
    source_.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The early returns leave no archive, which refusal() reports; a descriptor already open is
    // closed by the destructor. fstat asks about the opened file itself, not about whatever the
    // path names by then.
    if (source_.fd < 0 || ::fstat(source_.fd, &st) != 0) {
        openFailure_ = {ZIP_ER_OPEN, std::string("it cannot be opened: ") + std::strerror(errno)};
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        openFailure_ = {ZIP_ER_OPEN, "it is not a regular file"};
        return;
    }
    source_.size = static_cast<std::uint64_t>(st.st_size);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(sourceCallback, &source_, &error);
    if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        // A successful open hands the source to libzip; after a failed one it still belongs to
        // this code.
        if (source) zip_source_free(source);
        openFailure_ = errorOf(&error);
    }
    zip_error_fini(&error);
}

ZipArchiveReader::~ZipArchiveReader() {
    // Comes first because discarding still calls sourceCallback, which uses source_. Discarding
    // also never writes to the archive.
    if (archive_) zip_discard(archive_);
    if (source_.fd >= 0) ::close(source_.fd);
    zip_error_fini(&source_.error);
}

std::uint64_t ZipArchiveReader::entryCount() const {
    // libzip answers -1 for a null archive, which would become a huge count here.
    return archive_ ? static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0)) : 0;
}

std::optional<std::string> ZipArchiveReader::refusal(const std::optional<UnpackLimits>& limits) {
    if (!archive_) return "it cannot be read";
    const std::uint64_t count = entryCount();
    // Counted from the table alone, before any entry is looked at.
    if (limits && count > limits->maxEntries)
        return fmt::format("it holds {} entries, more than {}", count, limits->maxEntries);
    // Lets a repeated call start afresh instead of adding the same entries again.
    entries_.clear();
    std::map<std::string, std::string> seen;  // folded path -> name as written
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        if (auto refused = judgeEntry(index, entries_)) return refused;
        const auto& entry = entries_.back();
        const char* raw = zip_get_name(archive_, index, 0);
        const std::string name = raw ? raw : "";
        // emplace leaves an existing pair alone, so `twin` points at the earlier entry. "A.txt"
        // followed by "a.txt" is therefore refused with both spellings in the message.
        const auto [twin, fresh] = seen.emplace(foldedEntryPath(entry.path), name);
        if (!fresh) {
            return twin->second == name
                       ? fmt::format("it holds the entry \"{}\" twice", shownEntryName(name))
                       : fmt::format("it holds the entry \"{}\" twice (also as \"{}\")", shownEntryName(name),
                                     shownEntryName(twin->second));
        }
        zip_stat_t st;
        if (zip_stat_index(archive_, index, 0, &st) != 0)
            return fmt::format("entry \"{}\" cannot be read", shownEntryName(name));
        if (limits && !entry.folder) {
            // These are the sizes the table claims; extractEntry() counts the real bytes. With
            // limits of 10 per entry and 25 in total, three entries of 10 pass the first test, but
            // the third brings the total to 30 and is refused.
            if (st.size > limits->maxEntryBytes)
                return fmt::format("entry \"{}\" unpacks to {} bytes, more than {}", shownEntryName(name), st.size,
                                   limits->maxEntryBytes);
            total += st.size;
            if (total > limits->maxTotalBytes)
                return fmt::format("its entries unpack to more than {} bytes", limits->maxTotalBytes);
        }
        if (auto disagreement = localHeaderDisagreement(index))
            return fmt::format("the local header of entry \"{}\" disagrees with its table of entries: {}",
                               shownEntryName(name), *disagreement);
    }
    // libzip's own look at every local header against the table, overlaps included.
    zip_error_t error;
    zip_error_init(&error);
    int code = 0;
    // The check happens while opening, so this second handle can be discarded at once.
    zip_t* checked = zip_open(path_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    std::optional<std::string> inconsistent;
    if (!checked) {
        // zip_open reports just a number; the error object is built from it to get words.
        zip_error_init_with_code(&error, code);
        inconsistent =
            fmt::format("its local headers and its table of entries disagree: {}", zip_error_strerror(&error));
    } else {
        zip_discard(checked);
    }
    zip_error_fini(&error);
    return inconsistent;
}

// Adds the entry to `judged` as its last step, so a refused one never gets into the list. A
// returned text is the reason for refusal.
std::optional<std::string> ZipArchiveReader::judgeEntry(zip_uint64_t index, std::vector<Entry>& judged) {
    const char* raw = zip_get_name(archive_, index, 0);
    if (!raw) return fmt::format("entry {} has no name", index);
    const std::string name = raw;
    // The path made here, not the name as written, is what extraction later uses.
    const auto path = entryPath(name);
    if (!path) return fmt::format("its entry \"{}\" leaves the folder it is unpacked into", shownEntryName(name));
    const Kind kind = kindOf(archive_, index, name);
    if (kind == Kind::special)
        return fmt::format("it holds a link or special file: \"{}\"", shownEntryName(name));
    zip_stat_t st;
    if (zip_stat_index(archive_, index, 0, &st) != 0)
        return fmt::format("entry \"{}\" cannot be read", shownEntryName(name));
    // A field of the stat counts only when its bit in `valid` is set.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fmt::format("it holds an encrypted entry: \"{}\"", shownEntryName(name));
    // The 0 asks whether the method can be decompressed; compressing with it is not needed.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        return fmt::format("entry \"{}\" uses compression method {}, which is not supported", shownEntryName(name),
                           st.comp_method);
    judged.push_back(Entry{index, *path, kind == Kind::folder});
    return std::nullopt;
}

std::optional<std::string> ZipArchiveReader::localHeaderDisagreement(zip_uint64_t index) {
    // Reading the entry's local extra fields makes libzip move to its local header first:
    // to the header itself or to its name length, depending on libzip's version.
    source_.firstSeek = UINT64_MAX;
    // UINT64_MAX still in place means that libzip made no seek, so there is no position to search
    // from.
    if (zip_file_extra_fields_count(archive_, index, ZIP_FL_LOCAL) < 0 || source_.firstSeek == UINT64_MAX)
        return std::string("its local header is missing");
    std::array<unsigned char, kLocalHeaderSize> header{};
    std::uint64_t offset = source_.firstSeek;
    bool found = false;
    // For a header at 1000 the recorded seek is 1000 or 1026. The second value finds no signature
    // at 1026 itself and then succeeds at 1026 - 26.
    for (const std::uint64_t candidate : {source_.firstSeek, source_.firstSeek - kNameLengthOffset}) {
        // A seek below 26 wraps round to a huge number in the subtraction; such a candidate is
        // skipped.
        if (candidate > source_.firstSeek) continue;
        if (readAt(source_.fd, header.data(), header.size(), candidate) &&
            le32(header.data()) == kLocalHeaderSignature) {
            offset = candidate;
            found = true;
            break;
        }
    }
    if (!found) return std::string("its local header is missing");
    const std::uint16_t flags = le16(&header[6]);
    const std::uint16_t method = le16(&header[8]);
    const std::uint32_t crc = le32(&header[14]);
    const std::uint32_t compressed = le32(&header[18]);
    const std::uint32_t size = le32(&header[22]);
    // The length has 16 bits, so a false one costs at most 65535 bytes.
    std::string localName(le16(&header[kNameLengthOffset]), '\0');
    if (!readAt(source_.fd, localName.data(), localName.size(), offset + kLocalHeaderSize))
        return std::string("its local header is cut short");
    // The raw form skips libzip's character conversion, so bytes are compared with bytes. A local
    // name with a null byte inside also differs, since the other one ends at its first null.
    const char* centralName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (!centralName || localName != centralName)
        return fmt::format("it names the entry \"{}\"", shownEntryName(localName));
    zip_stat_t st;
    zip_stat_index(archive_, index, 0, &st);
    if (method != st.comp_method) return fmt::format("it gives compression method {}", method);
    if (((flags & kEncryptedFlag) != 0) != (st.encryption_method != ZIP_EM_NONE))
        return std::string("it disagrees on encryption");
    // Sizes after the data (the flag with zeros) or in a 64-bit extra field are not here.
    const bool afterData = (flags & kDataDescriptorFlag) && crc == 0 && compressed == 0 && size == 0;
    // The flag alone excuses nothing: if any of the three numbers is not zero, they have to match
    // the table.
    if (!afterData) {
        if (crc != st.crc) return fmt::format("it gives the checksum {:08x}", crc);
        if (compressed != UINT32_MAX && compressed != st.comp_size)
            return fmt::format("it gives {} compressed bytes", compressed);
        if (size != UINT32_MAX && size != st.size) return fmt::format("it gives {} bytes", size);
    }
    return std::nullopt;
}

// Stops at the first failure and leaves what was already unpacked in `folder`; removing it is up
// to the caller.
std::optional<std::string> ZipArchiveReader::extractInto(const fs::path& folder,
                                                         const std::optional<UnpackLimits>& limits) {
    for (const auto& entry : entries_) {
        if (auto failure = extractEntry(entry, folder, limits)) return failure;
    }
    return std::nullopt;
}

std::optional<std::string> ZipArchiveReader::extractEntry(const Entry& entry, const fs::path& folder,
                                                          const std::optional<UnpackLimits>& limits) {
    const std::string shown = shownEntryName(entry.path);
    const fs::path target = folder / entry.path;
    std::error_code ec;
    // An archive need not list its folders: "a/b/c.txt" on its own still gets a/b made. A folder
    // that already exists is no error.
    fs::create_directories(entry.folder ? target : target.parent_path(), ec);
    if (ec) return fmt::format("entry \"{}\" cannot be unpacked: {}", shown, ec.message());
    if (entry.folder) return std::nullopt;
    zip_file_t* file = zip_fopen_index(archive_, entry.index, 0);
    if (!file) return fmt::format("entry \"{}\" cannot be read: {}", shown, zip_strerror(archive_));
    // Closes the entry and the file on each return below; -1 marks a file not opened yet.
    struct Closer {
        zip_file_t* file;
        int fd = -1;
        ~Closer() {
            zip_fclose(file);
            if (fd >= 0) ::close(fd);
        }
    } closer{file};
    // O_EXCL makes an existing file or link an error instead of writing over or through it, so
    // `folder` must not already hold the entry's file. The umask narrows the 0666.
    closer.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (closer.fd < 0) return fmt::format("entry \"{}\" cannot be unpacked: {}", shown, std::strerror(errno));
    std::array<char, 65536> buffer{};
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        // libzip compares the checksum when the data ends, so wrong contents also arrive here as a
        // negative result.
        if (n < 0) return fmt::format("entry \"{}\" is damaged: {}", shown, zip_file_strerror(file));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // Tested before the write, so the file never passes the limit. With a limit of 100000, a
        // first block of 65536 is written, and a second full one would make 131072 and is refused.
        if (limits && written > limits->maxEntryBytes)
            return fmt::format("entry \"{}\" unpacks to more than {} bytes", shown, limits->maxEntryBytes);
        // write may take less than it was given, so the rest is offered again from `done`.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(closer.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fmt::format("entry \"{}\" cannot be written: {}", shown, std::strerror(errno));
            done += w;
        }
    }
    return std::nullopt;
}

}  // namespace tessiva::SystemUtil
