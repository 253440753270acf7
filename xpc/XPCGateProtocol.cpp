/*
 * Builds the two gate messages from the caller's side and describes them to the connection layer.
 * Registration goes out as a one-way message; a lookup goes out as a call, and its reply is
 * decoded in a callback that turns the wire fields into an optional endpoint and a code.
 */
#include "xpc/XPCGateProtocol.h"

#include "xpc/XPCLogger.h"

namespace tessiva::xpc {

std::shared_ptr<const XPCInterface> gateInterface() {
    // Built once, on first use, and shared as const by every connection that needs it.
    static const auto interface = [] {
        auto made = std::make_shared<XPCInterface>("XPCGateProtocol");
        made->message(kSetEndpointSelector).call(kEndpointForProtocolSelector);
        return std::shared_ptr<const XPCInterface>(std::move(made));
    }();
    return interface;
}

void sendSetEndpoint(XPCRemoteProxy& gate, const std::optional<XPCEndpoint>& endpoint, const std::string& protoId) {
    wire::SetEndpointRequest request;
    if (endpoint) *request.mutable_endpoint() = endpoint->toWire();
    // With no endpoint the wire field stays unset and this flag is what marks the message as a
    // removal.
    request.set_remove(!endpoint);
    request.set_proto_id(protoId);
    gate.send(kSetEndpointSelector, request.SerializeAsString());
}

void requestEndpoint(XPCRemoteProxy& gate, const std::string& protoId,
                     std::function<void(std::optional<XPCEndpoint>, uint64_t code)> completion) {
    wire::EndpointLookupRequest request;
    request.set_proto_id(protoId);
    gate.call(kEndpointForProtocolSelector, request.SerializeAsString(),
              [completion = std::move(completion)](const std::string& payload) {
                  wire::EndpointLookupReply reply;
                  if (!reply.ParseFromString(payload)) {
                      // An unreadable reply still completes the lookup, as not found, so the
                      // caller is not left waiting.
                      XPCLogError("Undecodable answer of the gate");
                      completion(std::nullopt, kGateNotFound);
                      return;
                  }
                  std::optional<XPCEndpoint> endpoint;
                  if (reply.found()) endpoint = XPCEndpoint::fromWire(reply.endpoint());
                  // Code 0 is never passed on without an endpoint: a reply with found false and
                  // code 0 arrives as 2, while found false with code 7 stays 7.
                  completion(endpoint, endpoint ? reply.code() : (reply.code() == kGateFound ? kGateNotFound : reply.code()));
              });
}

}  // namespace tessiva::xpc
