#pragma once

#include <cstdint>
#include <memory>

#include "app/storage/state/ExtensionStateObjects.h"
#include "xpc/XPCConnection.h"

namespace tessiva::app::extensionapi {

// One extension process's pushes as the main application sends them: one-way
// messages that do not wait for the extension.
class SafariPopupApiProxy {
public:
    explicit SafariPopupApiProxy(std::shared_ptr<xpc::XPCRemoteProxy> remote) : remote_(std::move(remote)) {}

    void appStateChanged(const EBAAppState& state);
    void setLogLevel(int64_t level);
    void setTheme(int64_t theme);

private:
    std::shared_ptr<xpc::XPCRemoteProxy> remote_;
};

}  // namespace tessiva::app::extensionapi
