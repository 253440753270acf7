#pragma once

#include "shared/logger/LogHandler.h"

namespace tessiva {

// Prints each record text and a line feed to standard output, for command-line use.
class StdoutLogHandler final : public LogHandlerProtocol {
public:
    void log(LogLevel level, LogDate date, std::string_view text) override;
};

}  // namespace tessiva
