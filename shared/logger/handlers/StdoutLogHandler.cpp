#include "shared/logger/handlers/StdoutLogHandler.h"

#include <cstdio>
#include <string>

namespace tessiva {

void StdoutLogHandler::log(LogLevel, LogDate, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    // One stdio call: concurrent records do not interleave.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tessiva
