/*
 * Turns a level, a message and a source location into one line of text and hands it to the
 * handlers. The C++ and C entry points meet in deliver(), which formats the record, strips secrets
 * and then calls each handler in turn. The C functions at the end always use the shared logger.
 * The handler list is never edited in place but swapped under handlersMutex_, so delivery needs
 * that lock only to fetch the pointer.
 */
#include "shared/logger/Logger.h"

#include "shared/logger/LoggerC.h"
#include "shared/logger/handlers/NSLogHandler.h"
#include "shared/strings/SensitiveData.h"

namespace tessiva {

Logger::Logger() : handlers_(std::make_shared<const LogHandlers>(LogHandlers{std::make_shared<NSLogHandler>()})) {}

Logger& Logger::shared() {
    // Never destroyed: records logged from static destructors still find it.
    static Logger* const instance = new Logger();
    return *instance;
}

std::shared_ptr<const LogHandlers> Logger::handlers() const {
    std::lock_guard guard(handlersMutex_);
    return handlers_;
}

void Logger::setHandlers(LogHandlers handlers) {
    // Built before locking, so the lock covers just the pointer swap. A delivery already under way
    // keeps the old list alive through its own pointer.
    auto next = std::make_shared<const LogHandlers>(std::move(handlers));
    std::lock_guard guard(handlersMutex_);
    handlers_ = std::move(next);
}

void Logger::logText(LogLevel level, std::string_view message, std::string_view file, std::string_view function) {
    if (!passes(level)) return;
    deliver(level, std::chrono::system_clock::now(), message, file, function);
}

void Logger::objcLog(int level, const std::string& message, std::string_view file, std::string_view function,
                     unsigned) {
    if (auto parsed = logLevelFromRaw(level)) logText(*parsed, message, file, function);
}

std::string_view Logger::filePart(std::string_view path) {
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // Only the last extension goes: a.tar.gz becomes a.tar. A name such as .profile stays whole,
    // because its dot is at position 0.
    if (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return path;
}

std::string Logger::recordText(LogLevel level, std::string_view file, std::string_view function,
                               std::string_view message) {
    std::string location(filePart(file));
    // Info and warning records name the file alone; the other three levels add the function.
    if (level == LogLevel::verbose || level == LogLevel::debug || level == LogLevel::error) {
        location.append(": ").append(function);
    }
    std::string text(indicator(level));
    // The 5 covers the longest punctuation, three characters before the location and two after it.
    text.reserve(text.size() + location.size() + message.size() + 5);
    if (location.empty()) {
        text.append(": ");
    } else {
        text.append(": (").append(location).append(") ");
    }
    text.append(message);
    return text;
}

std::string Logger::traceMessage(unsigned line) { return "TRACE LINE " + std::to_string(line); }

void Logger::deliver(LogLevel level, LogDate date, std::string_view message, std::string_view file,
                     std::string_view function) {
    std::string text = recordText(level, file, function, message);
    // Secrets go before any handler sees the record: no handler may store them.
    stripSensitiveData(text);
    // The lock is already released when the handlers run, so one of them may call setHandlers
    // without deadlocking.
    const auto list = handlers();
    for (const auto& handler : *list) {
        if (handler) handler->log(level, date, text);
    }
}

}  // namespace tessiva

namespace {
void logC(tessiva::LogLevel level, TessivaLogMessageFn message, void* context, const char* file,
          const char* function) {
    auto& logger = tessiva::Logger::shared();
    // logText checks the level again, but this check is what keeps the callback from running for a
    // dropped record.
    if (!logger.passes(level)) return;
    const char* text = message ? message(context) : nullptr;
    // Null pointers become empty strings here, since a string_view must not be built from null.
    logger.logText(level, text ? text : "", file ? file : "", function ? function : "");
}

// Unlike logC, this builds its short message before the level is checked. The temporary string
// lives until logText returns, so passing it as a view is valid.
void traceC(tessiva::LogLevel level, const char* file, const char* function, unsigned line) {
    tessiva::Logger::shared().logText(level, tessiva::Logger::traceMessage(line), file ? file : "",
                                      function ? function : "");
}
}  // namespace

extern "C" {
// The line number is ignored in these five functions; the trace variants below put theirs into the
// message.
void LoggerLogCVerbose(TessivaLogMessageFn m, void* c, const char* f, const char* fn, unsigned) {
    logC(tessiva::LogLevel::verbose, m, c, f, fn);
}
void LoggerLogCDebug(TessivaLogMessageFn m, void* c, const char* f, const char* fn, unsigned) {
    logC(tessiva::LogLevel::debug, m, c, f, fn);
}
void LoggerLogCInfo(TessivaLogMessageFn m, void* c, const char* f, const char* fn, unsigned) {
    logC(tessiva::LogLevel::info, m, c, f, fn);
}
void LoggerLogCWarning(TessivaLogMessageFn m, void* c, const char* f, const char* fn, unsigned) {
    logC(tessiva::LogLevel::warning, m, c, f, fn);
}
void LoggerLogCError(TessivaLogMessageFn m, void* c, const char* f, const char* fn, unsigned) {
    logC(tessiva::LogLevel::error, m, c, f, fn);
}
void LoggerLogCVerboseTrace(const char* f, const char* fn, unsigned line) {
    traceC(tessiva::LogLevel::verbose, f, fn, line);
}
void LoggerLogCDebugTrace(const char* f, const char* fn, unsigned line) {
    traceC(tessiva::LogLevel::debug, f, fn, line);
}
void LoggerLogCErrorTrace(const char* f, const char* fn, unsigned line) {
    traceC(tessiva::LogLevel::error, f, fn, line);
}
}
