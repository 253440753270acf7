/*
 * Cuts a log's text at each 0x1e byte and matches every piece against one pattern, which fills in
 * header, subsystem and message or leaves the record marked as not well formed. Text before the
 * first separator is skipped.
 */
#include "LogFileRecords.h"

#include <re2/re2.h>

namespace tessiva::testing {

std::vector<LogFileRecord> parseLogFile(std::string_view content) {
    static const RE2 shape(
        "(\x1e\\d{4,}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [ \\d]{4}\\d+:[0-9a-f]+ *? )\\[([^\\]]*)\\] "
        "((?s).*)\n");
    std::vector<LogFileRecord> records;
    size_t start = content.find('\x1e');
    while (start != std::string_view::npos) {
        const size_t next = content.find('\x1e', start + 1);
        const std::string_view piece = content.substr(start, next == std::string_view::npos ? next : next - start);
        LogFileRecord record;
        record.wellFormed = RE2::FullMatch(re2::StringPiece(piece.data(), piece.size()), shape, &record.header,
                                           &record.subsystem, &record.message);
        // Keeps the raw piece, so a failing test can print what broke the pattern.
        if (!record.wellFormed) record.message = std::string(piece);
        records.push_back(std::move(record));
        start = next;
    }
    return records;
}

}  // namespace tessiva::testing
