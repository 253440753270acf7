#include "shared/logger/handlers/ProgramLogging.h"

#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/OSLogHandler.h"
#include "shared/strings/PathString.h"

namespace tessiva {

std::shared_ptr<FileLogHandler> installProgramLogHandlers(const std::string& processIdentity,
                                                          const std::string& logFolder,
                                                          FileLogHandler::Options options) {
    auto sink = options.systemLogSink;
    auto file = FileLogHandler::make(processIdentity, path::appendingPathComponent(logFolder, kSharedLogFileName),
                                     true, std::move(options));
    Logger::shared().setHandlers({file, std::make_shared<OSLogHandler>(processIdentity, std::nullopt, sink)});
    return file;
}

void logUnhandledErrors() {
    runtime::setUnhandledExceptionHandler([](std::exception_ptr error, const char* where) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            LogError(std::string("Unhandled error in ") + where + ": " + e.what());
        } catch (...) {
            LogError(std::string("Unhandled error in ") + where);
        }
    });
}

}  // namespace tessiva
