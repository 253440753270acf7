/*
 * Writes rules as length-prefixed records and reads them back, singly by offset or in a walk from
 * the first. Writing streams the records out in chunks behind a header whose count is filled in
 * last. Reading begins in adopt, which checks the header and takes from it the count that
 * recordOffsets and the iterator rely on. Reads and writes name their position explicitly, so the
 * descriptor's own file position plays no part and readers sharing it do not disturb one another.
 */
#include "engine/FilterRuleStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/AtomicFile.h"

namespace tessiva::engine {

namespace {

// The first offset that no longer fits the 32 bits of an Index.
constexpr std::uint64_t kLimit = 0x100000000ull;
// A threshold for flushing when writing, not a cap: the record that crosses it is written out
// whole with the rest. recordOffsets also uses it as the largest step of its pass.
constexpr std::size_t kWriteChunk = 1 << 20;


// pwrite may take fewer bytes than it is given, so the pointer, the remaining size and the file
// position advance together until nothing is left. An interrupted call has written nothing and is
// repeated.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write the rules file");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
}

// Reads up to `size` bytes at `at`; fewer only at the end of the file.
std::size_t readAt(int fd, std::uint8_t* into, std::size_t size, std::uint64_t at) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read the rules file");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

FilterRuleStorage::WriteResult FilterRuleStorage::writeRules(int fd, const std::vector<std::string>& lines,
                                                             const AdvancedRuleParser& parser) {
    WriteResult result;
    bytes::Buffer pending;
    bytes::putBytes(pending, "FRS0");
    // A placeholder: the count is known only after the loop, when bytes 4 to 7 are overwritten.
    bytes::putU32LE(pending, 0);
    std::uint64_t fileOffset = 0;  // where `pending` begins in the file
    std::uint64_t recordOffset = 8;

    for (const ParsedRule& parsed : parser.parseRules(lines)) {
        // Stored, such a rule would be dropped at every lookup without a word.
        if (const auto* cosmetic = std::get_if<ParsedCosmeticRule>(&parsed.kind);
            cosmetic && cosmetic->isScriptlet && !parser.parseScriptlet(cosmetic->content)) {
            result.unreadableScriptlets.push_back(parsed.ruleText);
            continue;
        }
        // An unsupported rule leaves no trace in the result, unlike the two other kinds of skipped
        // rule.
        FilterRule rule;
        try {
            rule = FilterRule::fromParsed(parsed);
        } catch (const RuleError&) {
            continue;
        }
        // The record is coded in full before anything is appended to the pending bytes, so a rule
        // that throws halfway leaves no partial record behind.
        bytes::Buffer record;
        try {
            record = rule.toData();
        } catch (const FilterRuleCodingError&) {
            ++result.skippedTooLong;
            continue;
        }
        // Checked before the casts below, which would otherwise cut a size to 32 bits, and before
        // the count could wrap to zero.
        if (recordOffset >= kLimit || record.size() >= kLimit || result.rulesCount == 0xFFFFFFFFu)
            throw FilterRuleStorageError(FilterRuleStorageError::Kind::tooLarge,
                                         "Rules file would exceed 4 GB at offset " + std::to_string(recordOffset));
        bytes::putU32LE(pending, static_cast<std::uint32_t>(record.size()));
        pending.insert(pending.end(), record.begin(), record.end());
        // The next record starts after the length field and the data: a 10-byte record at 8 puts
        // the next one at 8 + 4 + 10 = 22.
        recordOffset += 4 + record.size();
        ++result.rulesCount;
        if (pending.size() >= kWriteChunk) {
            writeAll(fd, pending.data(), pending.size(), fileOffset);
            // Must come before the clear, as it takes the number of bytes just written from the
            // buffer.
            fileOffset += pending.size();
            pending.clear();
        }
    }
    // Writes what never reached the threshold. With no rules stored this is the header alone, so
    // the file is still a valid one of 8 bytes.
    writeAll(fd, pending.data(), pending.size(), fileOffset);
    bytes::Buffer count;
    bytes::putU32LE(count, result.rulesCount);
    writeAll(fd, count.data(), count.size(), 4);
    return result;
}

std::shared_ptr<FilterRuleStorage> FilterRuleStorage::create(const std::filesystem::path& path,
                                                             const std::vector<std::string>& lines,
                                                             const AdvancedRuleParser& parser) {
    TempFile file(path);
    writeRules(file.fd(), lines, parser);
    // The contents are synced before the commit, so the name does not come to stand for data that
    // is not yet on disk. An exception up to here skips the commit.
    file.sync();
    file.commit();
    return open(path);
}

std::shared_ptr<FilterRuleStorage> FilterRuleStorage::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("cannot open " + path.string());
    return adopt(fd);
}

std::shared_ptr<FilterRuleStorage> FilterRuleStorage::adopt(int fd) {
    // The storage owns the descriptor before the header is read, so if readHeader throws, the
    // destructor closes it. The caller must not close it in either case.
    std::shared_ptr<FilterRuleStorage> storage(new FilterRuleStorage(fd));
    storage->readHeader();
    return storage;
}

FilterRuleStorage::FilterRuleStorage(int fd) : fd_(fd) {}

FilterRuleStorage::~FilterRuleStorage() { ::close(fd_); }

void FilterRuleStorage::readHeader() {
    std::uint8_t header[8];
    std::size_t got = readAt(fd_, header, sizeof header, 0);
    // The size is tested first because a short read leaves the rest of the header array unset. A
    // file of 0 to 3 bytes is reported as a wrong magic, one of 4 to 7 as a missing count.
    if (got < 4 || header[0] != 'F' || header[1] != 'R' || header[2] != 'S' || header[3] != '0')
        throw FilterRuleStorageError(FilterRuleStorageError::Kind::fileFormatError, "Wrong magic header");
    if (got < 8) throw FilterRuleStorageError(FilterRuleStorageError::Kind::fileFormatError, "Missing rule count");
    rulesCount_ = bytes::getU32LE(header + 4);
}

// The index must be the start of a record, as recordOffsets or the iterator gives it: the four
// bytes found there are taken as a length whatever they are.
FilterRule FilterRuleStorage::operator[](Index index) const {
    std::uint8_t lengthBytes[4];
    if (readAt(fd_, lengthBytes, 4, index.offset) != 4)
        throw FilterRuleStorageError(FilterRuleStorageError::Kind::readError,
                                     "Cannot read length at offset " + std::to_string(index.offset));
    std::uint32_t length = bytes::getU32LE(lengthBytes);
    // A damaged length must not make us allocate gigabytes: read in bounded steps.
    std::vector<std::uint8_t> data;
    std::uint64_t at = std::uint64_t(index.offset) + 4;
    constexpr std::size_t kStep = 1 << 20;
    // A length of 2,500,000 is read in steps of 1,048,576, 1,048,576 and 402,848 bytes. With a
    // false length the first short step throws, so memory grows at most one step beyond what the
    // file really held.
    while (data.size() < length) {
        std::size_t want = std::min<std::size_t>(kStep, length - data.size());
        std::size_t before = data.size();
        data.resize(before + want);
        std::size_t got = readAt(fd_, data.data() + before, want, at + before);
        if (got != want)
            throw FilterRuleStorageError(FilterRuleStorageError::Kind::readError,
                                         "Cannot read rule data at offset " + std::to_string(index.offset));
    }
    return FilterRule::fromData(data);
}

std::vector<std::uint32_t> FilterRuleStorage::recordOffsets(const BytesObserver& observe) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throwErrno("cannot read the rules file");
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const auto damaged = [](const std::string& why) {
        return FilterRuleStorageError(FilterRuleStorageError::Kind::fileFormatError, why);
    };
    std::vector<std::uint32_t> offsets;
    // The count comes from the header and may be damaged. A record takes at least its 4 length
    // bytes, so a quarter of the file size bounds the reservation.
    offsets.reserve(std::min<std::uint64_t>(rulesCount_, fileSize / 4));
    // The file is read from its start to its end in large steps, each byte once: only
    // the lengths are decoded, and a length cut by a step's end is finished by the next.
    // No larger than the file: an engine loaded over a small rules file would otherwise
    // clear a whole step of fresh memory for a few bytes.
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(kWriteChunk, fileSize));
    std::uint64_t chunkStart = 0;
    std::size_t chunkSize = 0;
    // Replaces the chunk with the bytes that follow it. The first call starts at 0 because the
    // chunk size is still zero, so the observer sees the header too.
    const auto readNext = [&] {
        chunkStart += chunkSize;
        chunkSize = readAt(fd_, chunk.data(), chunk.size(), chunkStart);
        if (observe && chunkSize > 0) observe(chunk.data(), chunkSize);
        return chunkSize > 0;
    };
    std::uint64_t at = 8;
    std::uint32_t i = 0;
    for (; i < rulesCount_; ++i) {
        if (at + 4 > fileSize) throw damaged("Rules file ends inside record " + std::to_string(i));
        std::uint8_t lengthBytes[4];
        for (int b = 0; b < 4; ++b) {
            // A loop, since a long record may span several chunks that must all be read and
            // observed. The test is made for each byte: with 1 MB chunks, a length at 1,048,574
            // takes two bytes from one chunk and two from the next.
            while (at + b >= chunkStart + chunkSize) {
                if (!readNext()) throw damaged("Cannot read record " + std::to_string(i));
            }
            lengthBytes[b] = chunk[at + b - chunkStart];
        }
        offsets.push_back(static_cast<std::uint32_t>(at));
        at += 4ull + bytes::getU32LE(lengthBytes);
        if (at > fileSize) throw damaged("Record " + std::to_string(i) + " runs past the end of the rules file");
    }
    // Two records of 10 and 5 bytes start at 8 and 22 and must end the file at 31.
    if (at != fileSize) throw damaged("Rules file holds bytes after its last record");
    // The rest of the file (the last record, or the header of an empty file) still
    // passes the observer.
    if (observe) {
        while (chunkStart + chunkSize < fileSize && readNext()) {
        }
    }
    return offsets;
}

// The descriptor is borrowed, so the storage must outlive the iterator. If fstat fails the file
// size stays zero, and the length check in next then ends the walk at once.
FilterRuleStorage::Iterator::Iterator(int fd, std::uint32_t totalCount) : fd_(fd), totalCount_(totalCount) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) fileSize_ = static_cast<std::uint64_t>(st.st_size);
}

// Makes the next `need` bytes from the current offset available in the window. On a miss the
// window is reloaded to begin at that offset, with at least 256 KB so that many small records
// share one read. A reload invalidates pointers into the window.
bool FilterRuleStorage::Iterator::fill(std::uint64_t need) {
    std::uint64_t windowEnd = windowStart_ + window_.size();
    if (currentOffset_ >= windowStart_ && currentOffset_ + need <= windowEnd) return true;
    std::size_t size = static_cast<std::size_t>(std::max<std::uint64_t>(need, 256 * 1024));
    window_.resize(size);
    std::size_t got = readAt(fd_, window_.data(), size, currentOffset_);
    window_.resize(got);
    windowStart_ = currentOffset_;
    return got >= need;
}

std::optional<std::pair<FilterRuleStorage::Index, FilterRule>> FilterRuleStorage::Iterator::next() {
    if (readCount_ >= totalCount_ || currentOffset_ >= kLimit) return std::nullopt;
    try {
        if (!fill(4)) return std::nullopt;
        std::uint32_t length = bytes::getU32LE(window_.data() + (currentOffset_ - windowStart_));
        // The length is checked against the file before anything that large is read.
        if (currentOffset_ + 4 + length > fileSize_) return std::nullopt;
        if (!fill(4ull + length)) return std::nullopt;
        // Computed only after the second fill, which may have moved the window.
        const std::uint8_t* record = window_.data() + (currentOffset_ - windowStart_) + 4;
        FilterRule rule = FilterRule::fromData(record, length);
        Index index{static_cast<std::uint32_t>(currentOffset_)};
        // The position moves only once the rule has decoded, so after a bad record later calls
        // meet the same record again instead of skipping it.
        currentOffset_ += 4ull + length;
        ++readCount_;
        return std::make_pair(index, std::move(rule));
    } catch (const std::exception&) {
        // Read and decoding errors look to the caller like the end of the rules; fewer rules than
        // count() is the sign of an early stop.
        return std::nullopt;
    }
}

}  // namespace tessiva::engine
