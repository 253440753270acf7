/*
 * Converts log levels to and from numbers and text, using tables indexed by the enum's value.
 */
#include "shared/logger/LogLevel.h"

#include <array>

namespace tessiva {
namespace {
// Both tables must keep the enum's order: warning is 3, so it reads entry 3 of each.
constexpr std::array<std::string_view, 5> kDescriptions{"verbose", "debug", "info", "warning", "error"};
constexpr std::array<std::string_view, 5> kIndicators{"V", "D", "I", "W", "E"};
}  // namespace

std::optional<LogLevel> logLevelFromRaw(int raw) {
    // 4 is error; a level added above it needs this bound raised.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<LogLevel>(raw);
}

LogLevel logLevelFromText(std::string_view text) {
    for (size_t i = 0; i < kDescriptions.size(); ++i) {
        if (kDescriptions[i] == text) return static_cast<LogLevel>(i);
    }
    return LogLevel::info;
}

std::string_view description(LogLevel level) { return kDescriptions[static_cast<size_t>(level)]; }
std::string_view indicator(LogLevel level) { return kIndicators[static_cast<size_t>(level)]; }

}  // namespace tessiva
