/*
 * Sends a log call to the logger given to setLogger, or to the shared one while that is null, and
 * drops levels below 0 or above error.
 */
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {
namespace {
Logger* storedLogger = nullptr;
}

void XPCLogger::setLogger(Logger* logger) { storedLogger = logger; }

void XPCLogger::log(int level, const std::function<std::string()>& message, std::string_view file,
                    std::string_view function, unsigned line) {
    Logger& logger = storedLogger ? *storedLogger : Logger::shared();
    if (level < 0 || level > static_cast<int>(LogLevel::error)) return;
    if (!logger.passes(static_cast<LogLevel>(level))) return;
    logger.objcLog(level, message(), file, function, line);
}

}  // namespace tessiva::xpc
