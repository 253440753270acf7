#pragma once

#include <functional>
#include <memory>

#include "shared/logger/LogLevel.h"

namespace tessiva {

// Keeps one observer of the process logger's level registered; dropping it removes the
// observer (a notification already running may still finish).
class LogLevelObservation {
public:
    virtual ~LogLevelObservation() = default;
};

// Calls `onChange` with the new level after each later setObservedLogLevel (not at
// once), on the thread that set it.
[[nodiscard]] std::unique_ptr<LogLevelObservation> observeLogLevel(std::function<void(LogLevel)> onChange);

// Sets the process logger's level and tells every observer, also when the level does
// not change. Programs change their level through this, so the processes they feed
// (the extension) can follow.
void setObservedLogLevel(LogLevel level);

}  // namespace tessiva
