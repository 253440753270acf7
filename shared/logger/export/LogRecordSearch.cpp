/*
 * Finds records by date in raw log bytes, cuts subsystem names out of them and copies the head or
 * tail of a file. A moment becomes a key through dateKey; searchDate and compareFirstDate then
 * locate separators and leave the verdict to compareDate. Their keys need the leading separator,
 * because the comparison starts at the separator byte itself. Positions in the results are offsets
 * into the given bytes, not into the range.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "shared/logger/export/ExportIo.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/RecordFormat.h"

namespace tessiva {

namespace {

using Kind = LogSearchResult::Kind;

std::optional<size_t> firstSeparator(std::string_view bytes, size_t lower, size_t upper) {
    if (lower >= upper) return std::nullopt;
    const void* hit = std::memchr(bytes.data() + lower, logexport::kRecordSeparator, upper - lower);
    if (!hit) return std::nullopt;
    return static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
}

std::optional<size_t> lastSeparator(std::string_view bytes, size_t lower, size_t upper) {
    if (lower >= upper) return std::nullopt;
    const void* hit = ::memrchr(bytes.data() + lower, logexport::kRecordSeparator, upper - lower);
    if (!hit) return std::nullopt;
    return static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
}

// True when there was nothing to compare: no separator, or fewer bytes after it than the key has.
bool unresolved(const LogSearchResult& result) {
    return result.kind == Kind::incompleteData || result.kind == Kind::notFound;
}

}  // namespace

std::string FileLogManager::dateKey(LogDate date, bool prependingRS) {
    std::string text = logexport::formatRecordDate(date);
    // Cuts the milliseconds with their dot: 10:20:30.456 gives a key ending in 10:20:30, which
    // equals any record of that second.
    text.resize(text.size() - 4);
    if (prependingRS) text.insert(text.begin(), logexport::kRecordSeparator);
    return text;
}

LogSearchResult FileLogManager::compareDate(std::string_view key, std::string_view bytes, ByteRange range) {
    const size_t upper = std::min(range.upperBound, bytes.size());
    const size_t at = range.lowerBound;
    // The start is checked first, because upper - at would wrap around for a start past the end.
    if (at > upper || upper - at < key.size()) return {Kind::incompleteData, at};
    // Byte order is time order here, since the date runs from year to second in fields of fixed
    // width. The resulting kind places the record, not the key: a greater key means an earlier
    // record.
    const int order = std::memcmp(key.data(), bytes.data() + at, key.size());
    if (order == 0) return {Kind::found, at};
    return {order > 0 ? Kind::foundEarlierDate : Kind::foundLaterDate, at};
}

LogSearchResult FileLogManager::compareFirstDate(std::string_view key, std::string_view bytes, ByteRange range,
                                                 bool fromEnd) {
    const size_t upper = std::min(range.upperBound, bytes.size());
    const auto at = fromEnd ? lastSeparator(bytes, range.lowerBound, upper) : firstSeparator(bytes, range.lowerBound, upper);
    if (!at) return LogSearchResult::notFound();
    return compareDate(key, bytes, {*at, upper});
}

// Bisects over byte offsets, which needs the records in time order. The two checks up front settle
// keys that do not fall between the first and the last record. A match is whichever record of that
// second a probe meets, not necessarily the first one. Without a match, preferEarlier picks the
// neighbour before the key, otherwise the one after it.
LogSearchResult FileLogManager::searchDate(std::string_view key, std::string_view bytes, ByteRange range,
                                           bool preferEarlier) {
    const size_t k = key.size();
    const size_t hi = std::min(range.upperBound, bytes.size());
    const auto first = firstSeparator(bytes, range.lowerBound, hi);
    if (!first) return LogSearchResult::notFound();
    LogSearchResult result = compareDate(key, bytes, {*first, hi});
    if (result.kind != Kind::foundEarlierDate) return result;

    size_t low = *first;
    const auto last = lastSeparator(bytes, low + k, hi);
    if (!last) return LogSearchResult::notFound();
    result = compareDate(key, bytes, {*last, hi});
    if (result.kind != Kind::foundLaterDate) return result;
    size_t high = *last;

    // The record at low is earlier than the key, the one at high later.
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const size_t probeEnd = std::min(mid + k, hi);
        // With low 0, high 100 and a 20-byte key, mid is 50 and the probe looks back through [20,
        // 70). A separator at 45 has 25 bytes up to 70 and is compared. One at 60 has just 10, so
        // the fallback searches forward from 50, finds it again and compares it with 100 as the
        // limit. Starting at low + k keeps the probe off the record at low.
        const auto probe = lastSeparator(bytes, low + k, probeEnd);
        result = probe ? compareDate(key, bytes, {*probe, probeEnd}) : LogSearchResult::notFound();
        if (unresolved(result)) {
            const auto next = firstSeparator(bytes, mid, high);
            if (!next) {
                result = LogSearchResult::notFound();
            } else if (high - *next < k) {
                result = {Kind::incompleteData, *next};
            } else {
                result = compareDate(key, bytes, {*next, high});
            }
        }
        if (unresolved(result)) break;
        if (result.kind == Kind::found) return result;
        // Stray separators inside messages must not stall the search.
        if (result.kind == Kind::foundLaterDate) {
            if (result.position >= high) break;
            high = result.position;
        } else {
            if (result.position <= low) break;
            low = result.position;
        }
    }
    return compareDate(key, bytes, {preferEarlier ? low : high, hi});
}

// The name is a view into bytes and lives no longer than they do. Empty brackets give an empty
// name, while a missing closing bracket gives none.
std::optional<std::string_view> FileLogManager::subsystemName(std::string_view bytes, ByteRange record) {
    const size_t upper = std::min(record.upperBound, bytes.size());
    if (record.lowerBound >= upper || logexport::kSubsystemOffset >= upper - record.lowerBound) return std::nullopt;
    const auto start = logexport::subsystemStart(bytes, record.lowerBound, upper);
    if (!start) return std::nullopt;
    const void* close = std::memchr(bytes.data() + *start, logexport::kSubsystemRightDelimiter, upper - *start);
    if (!close) return std::nullopt;
    return bytes.substr(*start, static_cast<size_t>(static_cast<const char*>(close) - bytes.data()) - *start);
}

// A positive maxSize copies the first bytes, a negative one the last. For 1000 bytes and -300,
// start is 700 and n is 300; -5000 clamps start to 0 and takes the whole file.
void FileLogManager::copyFile(const std::string& from, const std::string& to, bool append, int64_t maxSize,
                              std::optional<char> seekSeparator) {
    static constexpr std::string_view function = "copyfile(_:to:append:maxSize:seekSeparator:)";
    const int64_t size = statFile(from, function).st_size;
    int64_t start = 0;
    int64_t wanted = maxSize;
    if (maxSize < 0) {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        wanted = maxSize == INT64_MIN ? INT64_MAX : -maxSize;
        start = std::max<int64_t>(0, size - wanted);
    }
    const int64_t n = std::min(wanted, size - start);
    if (!append && start == 0 && n == size) {
        clonefile(from, to);
        return;
    }
    logexport::ScopedFd source(openFile(from, O_RDONLY, 0660, function));
    // Opened before the check on n, so a copy of zero bytes still creates the target, and empties
    // it unless appending.
    logexport::ScopedFd target(
        openFile(to, O_WRONLY | O_CREAT | O_APPEND | (append ? 0 : O_TRUNC), 0660, function));
    const bool searchSeparator = start > 0 && seekSeparator.has_value();
    if (start > 0) seekFile(source.get(), from, start, SEEK_SET, function);
    if (n <= 0) return;

    auto buffer = std::make_unique<char[]>(DEFAULT_READ_BUFSIZE);
    size_t got = logexport::readBlock(source.get(), buffer.get(), DEFAULT_READ_BUFSIZE, from, function);
    if (got == 0) return;
    size_t skip = 0;
    if (searchSeparator) {
        if (const void* hit = std::memchr(buffer.get(), *seekSeparator, got)) {
            skip = static_cast<size_t>(static_cast<const char*>(hit) - buffer.get());
        }
    }
    // The copy runs n bytes from the record start it skipped to.
    const uint64_t end = static_cast<uint64_t>(n) + skip;
    // copied counts bytes read, skipped ones included. With n 300 and the separator 40 bytes in,
    // end is 340: the first write gives 260 bytes, and the loop asks for 40 more, which exist only
    // if the file grew after its size was taken.
    uint64_t copied = std::min<uint64_t>(end, got);
    logexport::writeBytes(target.get(), std::string_view(buffer.get() + skip, copied - skip), to, function);
    while (copied < end) {
        got = logexport::readBlock(source.get(), buffer.get(), DEFAULT_READ_BUFSIZE, from, function);
        if (got == 0) break;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(end - copied, got));
        logexport::writeBytes(target.get(), std::string_view(buffer.get(), take), to, function);
        copied += got;
    }
}

}  // namespace tessiva
