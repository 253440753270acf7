#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/preferences/UserDefaults.h"
#include "shared/logger/handlers/FileLogHandler.h"

namespace tessiva::app {

class Keychain;

// The log hook of the RPC schema module: level 0 debug, 1 info, 2 warning, 3 error.
using RpcLogHook = std::function<void(int level, std::string_view message)>;
// Replaces the hook the RPC schema module logs through; an empty one drops its records.
void setRpcSchemaLogHook(RpcLogHook hook);
// What the RPC schema module calls for each of its log records.
void rpcSchemaLog(int level, std::string_view message);

// The main application's log set-up, the first thing the process does.
class AppLogConfig {
public:
    static constexpr std::string_view kSubsystem = "com.brakvel.safari.Brakvel";

    struct Inputs {
        std::string logFilePath;                    // the shared log file
        Keychain* keychain = nullptr;               // read for the debug-logging flag
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
        FileLogHandler::Options fileOptions{};
    };

    // The logger gets the file, system-log and last-error handlers, in that order; the
    // shared log manager manages the same file; the level is debug when the keychain
    // flag says so, info otherwise; the RPC schema hook logs through the logger.
    static void setup(const Inputs& inputs);

    // The hook installed by setup().
    static RpcLogHook loggerHook();
};

}  // namespace tessiva::app
