#pragma once

#include <cstdint>
#include <memory>

#include "app/core/settings/SafariPopupApi.h"
#include "app/extensionapi/push/XPCConnectionStorage.h"
#include "app/storage/state/ExtensionStateObjects.h"

namespace tessiva::app::extensionapi {

// Sends each push to every connected extension process; with none connected a push
// does nothing.
class SafariPopupApiClient final : public SafariPopupApi {
public:
    explicit SafariPopupApiClient(std::shared_ptr<XPCConnectionStorage> proxyStorage);

    // Part of the extension's API, but nothing in the main application sends it: the
    // extension asks for the state instead.
    void appStateChanged(const EBAAppState& state);
    // Levels 0 (verbose) to 4 (error); anything else is logged and not sent.
    void setLogLevel(int64_t level) override;
    // 0 follow the system, 1 light, 2 dark; any other number is sent as 0.
    void setTheme(int64_t theme) override;

private:
    std::shared_ptr<XPCConnectionStorage> proxyStorage_;
};

}  // namespace tessiva::app::extensionapi
