#pragma once

#include <string_view>

namespace tessiva::webui {

enum class BridgeLogLevel { debug, info, warning, error };

// The one logging entry of the bridge, the stubs and the callback services. It writes
// through the RPC schema hook that the application's log set-up installs; until then
// every line is dropped.
namespace BridgeLog {
void write(BridgeLogLevel level, std::string_view message);
inline void debug(std::string_view message) { write(BridgeLogLevel::debug, message); }
inline void info(std::string_view message) { write(BridgeLogLevel::info, message); }
inline void warning(std::string_view message) { write(BridgeLogLevel::warning, message); }
inline void error(std::string_view message) { write(BridgeLogLevel::error, message); }
}  // namespace BridgeLog

}  // namespace tessiva::webui
