#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/webui/rpc/BridgeLog.h"
#include "app/webui/rpc/LogText.h"
#include "app/webui/rpc/MessageCodec.h"
#include "app/webui/rpc/ServiceHandler.h"

namespace tessiva::webui {

// Takes the reply message of one call; may be called from any thread, any number of times.
template <class Reply>
using ReplyCallback = std::function<void(const Reply&)>;

// What a generated stub does with one matched method: decode the request, call the
// implementation with a reply callback that encodes each reply and passes it on.
template <class Request, class Reply, class Call>
void dispatchCall(std::string_view service, std::string_view method, std::string_view bytes, ReplyBytes reply,
                  Call&& call) {
    Request request;
    if (auto error = decodeInto(request, bytes)) {
        BridgeLog::error(std::string(service) + "." + std::string(method) + ": failed to deserialize request: " + *error);
        reply(std::string());
        return;
    }
    ReplyCallback<Reply> done = [service, method, reply = std::move(reply)](const Reply& message) {
        std::string encoded;
        if (auto error = encodeInto(message, encoded)) {
            BridgeLog::error(std::string(service) + "." + std::string(method) + ": failed to serialize reply: " + *error);
            encoded.clear();
        }
        reply(std::move(encoded));
    };
    call(request, std::move(done));
}

// A method name outside the service's table.
void replyUnknownMethod(std::string_view service, std::string_view method, const ReplyBytes& reply);

}  // namespace tessiva::webui
