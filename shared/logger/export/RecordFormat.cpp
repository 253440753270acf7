/*
 * Locates a record's subsystem name by testing the usual header offset first and searching for the
 * bracket only when that misses.
 */
#include "shared/logger/export/RecordFormat.h"

namespace tessiva::logexport {

std::optional<size_t> subsystemStart(std::string_view bytes, size_t begin, size_t end) {
    if (end > bytes.size() || begin >= end) return std::nullopt;
    const size_t length = end - begin;
    if (kSubsystemOffset < length && bytes[begin + kHeaderPrefixLength] == kSubsystemLeftDelimiter) {
        return begin + kSubsystemOffset;
    }
    // A process id of more than five digits widens the header.
    const size_t afterDate = begin + kDateTextOffset + kDateLength;
    if (afterDate >= end) return std::nullopt;
    // A seven-digit pid moves the bracket from offset 40 to 42: the search starts at 24, finds it
    // 18 bytes on, and the name starts at 43.
    const size_t bracket = bytes.substr(afterDate, end - afterDate).find(kSubsystemLeftDelimiter);
    if (bracket == std::string_view::npos || afterDate + bracket + 1 >= end) return std::nullopt;
    return afterDate + bracket + 1;
}

}  // namespace tessiva::logexport
