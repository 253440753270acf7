#include "shared/logger/handlers/ProgramLogging.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <asio/error.hpp>

#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/LogManager.h"
#include "shared/logger/handlers/OSLogHandler.h"
#include "shared/strings/PathString.h"

namespace tessiva {
namespace {

// The environment's rotation size: empty when unset; a text that is not a whole number
// of bytes is reported once logging runs and the default kept.
std::optional<int64_t> rotationSizeFromEnvironment(std::string& invalid) {
    const char* text = std::getenv(kLogRotationSizeVariable);
    if (!text || !*text) return std::nullopt;
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, value);
    if (error != std::errc() || last != end || value <= 0) {
        invalid = text;
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::shared_ptr<FileLogHandler> installProgramLogHandlers(const std::string& processIdentity,
                                                          const std::string& logFolder,
                                                          FileLogHandler::Options options) {
    std::string invalid;
    if (!options.rotationSize) options.rotationSize = rotationSizeFromEnvironment(invalid);
    auto sink = options.systemLogSink;
    auto file = FileLogHandler::make(processIdentity, path::appendingPathComponent(logFolder, kSharedLogFileName),
                                     true, std::move(options));
    Logger::shared().setHandlers({file, std::make_shared<OSLogHandler>(processIdentity, std::nullopt, sink)});
    // A log export reads the records back from the same file.
    LogManager::setShared(std::make_shared<LogManager>(LogManager::Stores{std::make_shared<FileLogManager>(file->filepath())}));
    if (!invalid.empty()) {
        LogWarn(std::string(kLogRotationSizeVariable) + "=" + invalid +
                   " is not a number of bytes; the log file rotates at " + std::to_string(file->rotationSize()));
    }
    return file;
}

void logUnhandledErrors() {
    runtime::setUnhandledExceptionHandler([](std::exception_ptr error, const char* where) {
        try {
            std::rethrow_exception(error);
        } catch (const std::system_error& e) {
            // A wait that was stopped (its connection closed, its timer cancelled) ends
            // with the stop its owner logs; it is no error of the task.
            if (e.code() == asio::error::operation_aborted || e.code() == std::errc::operation_canceled) {
                LogDebug(std::string("A ") + where + " ended with its stopped wait: " + e.what());
            } else {
                LogError(std::string("Unhandled error in ") + where + ": " + e.what());
            }
        } catch (const std::exception& e) {
            LogError(std::string("Unhandled error in ") + where + ": " + e.what());
        } catch (...) {
            LogError(std::string("Unhandled error in ") + where);
        }
    });
}

}  // namespace tessiva
