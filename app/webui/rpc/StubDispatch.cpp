/*
 * Answers a method name that a stub does not know with a logged error and empty bytes.
 */
#include "app/webui/rpc/StubDispatch.h"

namespace tessiva::webui {

void replyUnknownMethod(std::string_view service, std::string_view method, const ReplyBytes& reply) {
    BridgeLog::error(std::string(service) + ".handleRequest: unknown method \"" + escapedForLog(method) + "\"");
    reply(std::string());
}

}  // namespace tessiva::webui
