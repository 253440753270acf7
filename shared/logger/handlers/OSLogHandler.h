#pragma once

#include <optional>
#include <string>

#include "shared/logger/LogHandler.h"
#include "shared/logger/handlers/SystemLog.h"

namespace tessiva {

// Passes records to the system log under a subsystem and category ("main" when none
// is given): warnings as errors, errors as faults, the rest as default entries.
// Cookie and authorization header values are stripped first, as for the log file.
class OSLogHandler final : public LogHandlerProtocol {
public:
    explicit OSLogHandler(std::string subsystem, std::optional<std::string> category = std::nullopt,
                          std::shared_ptr<SystemLogSink> sink = nullptr);

    void log(LogLevel level, LogDate date, std::string_view text) override;

    static SystemLogType systemLogType(LogLevel level);
    const SystemLog& oslogger() const { return oslogger_; }

private:
    const SystemLog oslogger_;
};

}  // namespace tessiva
