/*
 * Builds and logs the record for a wait that ran out of time, kept out of the SyncResult
 * templates.
 */
#include "shared/posix/SyncResult.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::detail {

std::string secondsText(double seconds) {
    std::string text = fmt::format("{}", seconds);
    // A text without any of these characters is a bare integer such as 5; exponents, inf and nan
    // stay unchanged.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

void logSyncTimeout(std::string_view what, double timeout, std::string_view file, std::string_view function) {
    Logger::shared().logText(LogLevel::info, fmt::format("{} timed out for {} secs.", what, secondsText(timeout)), file,
                             function);
}

}  // namespace tessiva::detail
