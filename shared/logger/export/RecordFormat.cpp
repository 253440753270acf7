#include "shared/logger/export/RecordFormat.h"

#include <ctime>

#include <fmt/format.h>

namespace tessiva::logexport {

std::string formatRecordDate(LogDate date) {
    using namespace std::chrono;
    const auto sinceEpoch = date.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    if (millis < 0) {
        secs -= seconds(1);
        millis += 1000;
    }
    const time_t t = static_cast<time_t>(secs.count());
    struct tm parts {};
    localtime_r(&t, &parts);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

std::string rotatedLogPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + ".1";
    return path.substr(0, dot) + ".1" + path.substr(dot);
}

std::optional<size_t> subsystemStart(std::string_view bytes, size_t begin, size_t end) {
    if (end > bytes.size() || begin >= end) return std::nullopt;
    const size_t length = end - begin;
    if (kSubsystemOffset < length && bytes[begin + kHeaderPrefixLength] == kSubsystemLeftDelimiter) {
        return begin + kSubsystemOffset;
    }
    // A process id of more than five digits widens the header.
    const size_t afterDate = begin + kDateTextOffset + kDateLength;
    if (afterDate >= end) return std::nullopt;
    const size_t bracket = bytes.substr(afterDate, end - afterDate).find(kSubsystemLeftDelimiter);
    if (bracket == std::string_view::npos || afterDate + bracket + 1 >= end) return std::nullopt;
    return afterDate + bracket + 1;
}

}  // namespace tessiva::logexport
