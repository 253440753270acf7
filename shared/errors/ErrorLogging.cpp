/*
 * Writes errors to the shared logger in their debug form. Each function asks the logger whether
 * the level passes before it builds any text, so a filtered record costs no type lookup or string
 * work. The caller's file and function are handed on with the message.
 */
#include "shared/errors/ErrorLogging.h"

#include "shared/logger/Logger.h"

namespace tessiva {

namespace detail {
// Does not check the level itself; both logError overloads do so before calling it.
void logErrorRecord(std::string_view message, std::string_view file, std::string_view function) {
    Logger::shared().logText(LogLevel::error, message, file, function);
}
}  // namespace detail

namespace {
std::string loggedMessage(std::string_view context, const std::string& debugDescription) {
    if (context.empty()) return debugDescription;
    return std::string(context) + ": " + debugDescription;
}

// The standard rendering of a text-keyed dictionary: [:] when empty.
std::string renderDictionary(const NSError::UserInfo& userInfo) {
    // One entry a=1 renders as ["a": "1"]; quotes inside keys or values are not escaped.
    if (userInfo.empty()) return "[:]";
    std::string text = "[";
    bool first = true;
    for (const auto& [key, value] : userInfo) {
        if (!first) text += ", ";
        first = false;
        text += "\"" + key + "\": \"" + value + "\"";
    }
    return text + "]";
}
}  // namespace

void logError(const std::exception& error, std::string_view context, std::string_view file,
              std::string_view function, unsigned) {
    auto& logger = Logger::shared();
    if (!logger.passes(LogLevel::error)) return;
    detail::logErrorRecord(loggedMessage(context, debugDescribeError(error)), file, function);
}

void logError(const std::exception_ptr& error, std::string_view context, std::string_view file,
              std::string_view function, unsigned) {
    auto& logger = Logger::shared();
    if (!logger.passes(LogLevel::error)) return;
    detail::logErrorRecord(loggedMessage(context, debugDescribeError(error)), file, function);
}

const NSError& logNSError(const NSError& error, LogLevel level, std::string_view file, std::string_view function,
                          unsigned) {
    // Only info and warning are kept as given; every other level is written as error.
    const LogLevel written = level == LogLevel::info || level == LogLevel::warning ? level : LogLevel::error;
    auto& logger = Logger::shared();
    if (logger.passes(written)) {
        logger.logText(written,
                       "Error occurred: " + error.description() + ", userInfo: " + renderDictionary(error.userInfo()),
                       file, function);
    }
    // Hands back the caller's own object, so the call can sit inside a larger expression. A
    // temporary passed in lives only until that expression ends.
    return error;
}

}  // namespace tessiva
