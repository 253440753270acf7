/*
 * Fans a push out by handing the storage a function that calls the matching proxy method for each
 * connection. Level and theme are checked before the storage is asked, so the connections all get
 * the same number.
 */
#include "app/extensionapi/push/SafariPopupApiClient.h"

#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::extensionapi {

namespace contract = tessiva::extensionapi;

SafariPopupApiClient::SafariPopupApiClient(std::shared_ptr<XPCConnectionStorage> proxyStorage)
    : proxyStorage_(std::move(proxyStorage)) {}

void SafariPopupApiClient::appStateChanged(const EBAAppState& state) {
    // The state is borrowed by reference, which holds because the storage finishes its loop before
    // forEachRemoteProxy returns.
    proxyStorage_->forEachRemoteProxy([&](SafariPopupApiProxy& proxy) { proxy.appStateChanged(state); });
}

void SafariPopupApiClient::setLogLevel(int64_t level) {
    if (!contract::isValidLogLevel(level)) {
        LogWarn("Log level " + std::to_string(level) + " is not sent to the extension");
        return;
    }
    proxyStorage_->forEachRemoteProxy([level](SafariPopupApiProxy& proxy) { proxy.setLogLevel(level); });
}

void SafariPopupApiClient::setTheme(int64_t theme) {
    // Stored numbers other than 1 and 2 mean "follow the system".
    if (!contract::isValidTheme(theme)) theme = 0;
    proxyStorage_->forEachRemoteProxy([theme](SafariPopupApiProxy& proxy) { proxy.setTheme(theme); });
}

}  // namespace tessiva::app::extensionapi
