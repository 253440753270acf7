#include "shared/logger/handlers/NSLogHandler.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace tessiva {

void NSLogHandler::log(LogLevel, LogDate, std::string_view text) {
    // The console line carries its own time of writing, not the record's date.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + "." + (millis < 100 ? (millis < 10 ? "00" : "0") : "") +
                       std::to_string(millis) + " " + std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "] ";
    line.append(text).push_back('\n');
    // One write call so concurrent records do not interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace tessiva
