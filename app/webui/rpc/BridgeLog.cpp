/*
 * Hands lines to the application's log hook, levels as integers from debug 0 to error 3.
 */
#include "app/webui/rpc/BridgeLog.h"

#include "app/core/logsetup/AppLogConfig.h"

namespace tessiva::webui {

void BridgeLog::write(BridgeLogLevel level, std::string_view message) {
    app::rpcSchemaLog(static_cast<int>(level), message);
}

}  // namespace tessiva::webui
