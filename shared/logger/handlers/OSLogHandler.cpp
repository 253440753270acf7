#include "shared/logger/handlers/OSLogHandler.h"

#include "shared/strings/SensitiveData.h"

namespace tessiva {

OSLogHandler::OSLogHandler(std::string subsystem, std::optional<std::string> category,
                           std::shared_ptr<SystemLogSink> sink)
    : oslogger_(std::move(subsystem), category ? std::move(*category) : std::string("main"), std::move(sink)) {}

SystemLogType OSLogHandler::systemLogType(LogLevel level) {
    switch (level) {
        case LogLevel::warning: return SystemLogType::error;
        case LogLevel::error: return SystemLogType::fault;
        default: return SystemLogType::defaultType;
    }
}

void OSLogHandler::log(LogLevel level, LogDate, std::string_view text) {
    // The system log is stored too: header secrets are stripped as for the log file.
    std::string stripped(text);
    stripSensitiveData(stripped);
    oslogger_.write(systemLogType(level), stripped);
}

}  // namespace tessiva
