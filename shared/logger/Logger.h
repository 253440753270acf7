#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/logger/LogHandler.h"

namespace tessiva {

using LogHandlers = std::vector<std::shared_ptr<LogHandlerProtocol>>;

// The process's one logger. Records below `logLevel()` cost one comparison: the
// message producer is only called for records that pass.
class Logger {
public:
    Logger();

    static Logger& shared();

    LogLevel logLevel() const { return level_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
    bool passes(LogLevel level) const { return static_cast<int>(level) >= static_cast<int>(logLevel()); }

    // The list is replaced whole; a record delivers to the list it read.
    std::shared_ptr<const LogHandlers> handlers() const;
    void setHandlers(LogHandlers handlers);

    template <class Producer>
    void log(LogLevel level, Producer&& message, std::string_view file, std::string_view function,
             unsigned /*line*/ = 0) {
        if (!passes(level)) return;
        const LogDate date = std::chrono::system_clock::now();
        deliver(level, date, std::string_view(std::string(std::forward<Producer>(message)())), file, function);
    }

    // For callers that already hold the text (C entry points, trace records).
    void logText(LogLevel level, std::string_view message, std::string_view file, std::string_view function);

    // Entry for callers in other languages; levels outside 0...4 are dropped.
    void objcLog(int level, const std::string& message, std::string_view file, std::string_view function,
                 unsigned line);

    // 'I: (File) text', 'E: (File: function) text', or 'I: text' without a location.
    static std::string recordText(LogLevel level, std::string_view file, std::string_view function,
                                  std::string_view message);
    // Last path component without its extension.
    static std::string_view filePart(std::string_view path);

    static std::string traceMessage(unsigned line);

private:
    void deliver(LogLevel level, LogDate date, std::string_view message, std::string_view file,
                 std::string_view function);

    std::atomic<LogLevel> level_{kDefaultLogLevel};
    mutable std::mutex handlersMutex_;
    std::shared_ptr<const LogHandlers> handlers_;
};

}  // namespace tessiva

// Call-site macros: the message expression is evaluated only when the record passes.
#define TESSIVA_LOG_AT(lvl, ...)                                                                 \
    do {                                                                                         \
        ::tessiva::Logger& tessiva_logger_ = ::tessiva::Logger::shared();                        \
        if (tessiva_logger_.passes(lvl))                                                         \
            tessiva_logger_.log(                                                                 \
                lvl, [&]() -> std::string { return std::string(__VA_ARGS__); }, __FILE__, __func__, \
                __LINE__);                                                                       \
    } while (0)

#define LogVerbose(...) TESSIVA_LOG_AT(::tessiva::LogLevel::verbose, __VA_ARGS__)
#define LogDebug(...) TESSIVA_LOG_AT(::tessiva::LogLevel::debug, __VA_ARGS__)
#define LogInfo(...) TESSIVA_LOG_AT(::tessiva::LogLevel::info, __VA_ARGS__)
#define LogWarn(...) TESSIVA_LOG_AT(::tessiva::LogLevel::warning, __VA_ARGS__)
#define LogError(...) TESSIVA_LOG_AT(::tessiva::LogLevel::error, __VA_ARGS__)

#define LogVerboseTrace() LogVerbose(::tessiva::Logger::traceMessage(__LINE__))
#define LogDebugTrace() LogDebug(::tessiva::Logger::traceMessage(__LINE__))
#define LogErrorTrace() LogError(::tessiva::Logger::traceMessage(__LINE__))
