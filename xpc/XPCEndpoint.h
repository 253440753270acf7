#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "xpc/proto/xpc_frames.pb.h"

namespace tessiva::xpc {

// How to reach an anonymous listener: its socket and the process that serves it. A
// client uses it for one connection and checks that the server is that process.
struct XPCEndpoint {
    std::string socketPath;
    pid_t providerPid = 0;

    std::string description() const {
        return "<XPCEndpoint " + socketPath + " pid " + std::to_string(providerPid) + ">";
    }
    wire::Endpoint toWire() const {
        wire::Endpoint out;
        out.set_socket_path(socketPath);
        out.set_provider_pid(providerPid);
        return out;
    }
    // Nothing for an endpoint that cannot be one (no path, no process).
    static std::optional<XPCEndpoint> fromWire(const wire::Endpoint& in) {
        if (in.socket_path().empty() || in.socket_path()[0] != '/' || in.provider_pid() <= 0) return std::nullopt;
        return XPCEndpoint{in.socket_path(), static_cast<pid_t>(in.provider_pid())};
    }
    bool operator==(const XPCEndpoint&) const = default;
};

}  // namespace tessiva::xpc
