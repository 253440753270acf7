#pragma once

#include <optional>
#include <string_view>

namespace tessiva {

// Ordered by severity; a record passes when its level is at least the logger's.
enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4 };

inline constexpr LogLevel kDefaultLogLevel = LogLevel::info;

// The case for 0...4, nothing otherwise.
std::optional<LogLevel> logLevelFromRaw(int raw);

// Exact, case-sensitive match with a description; anything else is `info`.
LogLevel logLevelFromText(std::string_view text);

std::string_view description(LogLevel level);
std::string_view indicator(LogLevel level);

}  // namespace tessiva
