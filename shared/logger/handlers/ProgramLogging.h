#pragma once

#include <memory>
#include <string>

#include "shared/logger/handlers/FileLogHandler.h"

namespace tessiva {

// The log file every program of the product writes, in the group container's log folder.
inline constexpr std::string_view kSharedLogFileName = "Tessiva-group.log";

// Bytes past which the shared log file is rotated, for every program started with it in
// its environment (a smaller bound for a test run, a larger one for a long debug session).
inline constexpr const char* kLogRotationSizeVariable = "TESSIVA_LOG_ROTATION_SIZE";

// What each program does before other work: the shared log file (header on) and the
// system log (category "main"), both under the program's identity. Replaces the
// logger's handlers; returns the file handler for programs that add handlers of their own.
// Without a rotation size in `options`, the environment's applies, else the default.
std::shared_ptr<FileLogHandler> installProgramLogHandlers(const std::string& processIdentity,
                                                          const std::string& logFolder,
                                                          FileLogHandler::Options options = {});

// Errors that escape detached work are written to the log ("Unhandled error in …").
void logUnhandledErrors();

}  // namespace tessiva
