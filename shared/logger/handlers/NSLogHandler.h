#pragma once

#include "shared/logger/LogHandler.h"

namespace tessiva {

// The logger's handler until a program installs its own: standard error, with the
// time and process in front as a console log line has them.
class NSLogHandler final : public LogHandlerProtocol {
public:
    void log(LogLevel level, LogDate date, std::string_view text) override;
};

}  // namespace tessiva
