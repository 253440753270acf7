#pragma once

#include <chrono>
#include <string_view>

#include "shared/logger/LogLevel.h"

namespace tessiva {

using LogDate = std::chrono::system_clock::time_point;

// A destination of finished records. Called concurrently from any thread.
class LogHandlerProtocol {
public:
    virtual ~LogHandlerProtocol() = default;
    virtual void log(LogLevel level, LogDate date, std::string_view text) = 0;
};

}  // namespace tessiva
