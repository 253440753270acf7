/*
 * Builds the main application's logging and leads the RPC schema module's records into the same
 * logger. setup() installs the handlers first, then the log manager and the level, and the hook
 * last, so records coming through the hook find the rest in place. The hook sits in one
 * process-wide slot behind a mutex.
 */
#include "app/core/logsetup/AppLogConfig.h"

#include <mutex>

#include "app/core/logsetup/LastErrorLogHandler.h"
#include "app/storage/keychain/Keychain.h"
#include "shared/logger/LogLevelObservation.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/LogManager.h"
#include "shared/logger/handlers/OSLogHandler.h"

namespace tessiva::app {

namespace {

// Built on first use, so the hook can be set or called even while other files' globals are being
// initialized.
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

RpcLogHook& installedHook() {
    static RpcLogHook hook;
    return hook;
}

}  // namespace

void setRpcSchemaLogHook(RpcLogHook hook) {
    std::lock_guard guard(hookMutex());
    installedHook() = std::move(hook);
}

void rpcSchemaLog(int level, std::string_view message) {
    // The hook is copied under the lock and called outside it. Called inside, a hook that logs
    // here again or replaces itself would lock the same mutex twice. A hook just replaced may
    // therefore still finish a call.
    RpcLogHook hook;
    {
        std::lock_guard guard(hookMutex());
        hook = installedHook();
    }
    if (hook) hook(level, message);
}

RpcLogHook AppLogConfig::loggerHook() {
    return [](int level, std::string_view message) {
        LogLevel mapped;
        switch (level) {
            case 0: mapped = LogLevel::debug; break;
            case 1: mapped = LogLevel::info; break;
            case 2: mapped = LogLevel::warning; break;
            case 3: mapped = LogLevel::error; break;
            // Levels outside 0 to 3 are dropped.
            default: return;
        }
        Logger::shared().logText(mapped, message, "RpcSchema", "log");
    };
}

void AppLogConfig::setup(const Inputs& inputs) {
    const std::string subsystem(kSubsystem);
    auto sink = inputs.fileOptions.systemLogSink;
    auto file = FileLogHandler::make(subsystem, inputs.logFilePath, true, inputs.fileOptions);
    Logger::shared().setHandlers({file, std::make_shared<OSLogHandler>(subsystem, std::nullopt, sink),
                                  std::make_shared<LastErrorLogHandler>(inputs.defaults)});
    LogManager::setShared(
        std::make_shared<LogManager>(LogManager::Stores{std::make_shared<FileLogManager>(inputs.logFilePath)}));
    // Without a keychain the level is info.
    const bool debug = inputs.keychain && inputs.keychain->isDebugLoggingEnabled();
    setObservedLogLevel(debug ? LogLevel::debug : LogLevel::info);
    setRpcSchemaLogHook(loggerHook());
}

}  // namespace tessiva::app
