/*
 * Turns each push into its wire message, encodes it and sends it under the matching selector of
 * the extension's interface. Nothing is read back, so a caller learns nothing about delivery.
 * Numbers go out as given; SafariPopupApiClient limits them beforehand.
 */
#include "app/extensionapi/push/SafariPopupApiProxy.h"

#include "app/extensionapi/contract/ExtensionApiContract.h"

namespace tessiva::app::extensionapi {

namespace contract = tessiva::extensionapi;

void SafariPopupApiProxy::appStateChanged(const EBAAppState& state) {
    contract::wire::AppStateChangedMessage message;
    message.set_app_state(contract::archiveAppState(state));
    remote_->send(contract::safariPopupApi::appStateChanged, contract::encodePayload(message));
}

void SafariPopupApiProxy::setLogLevel(int64_t level) {
    contract::wire::SetLogLevelMessage message;
    message.set_level(level);
    remote_->send(contract::safariPopupApi::setLogLevel, contract::encodePayload(message));
}

void SafariPopupApiProxy::setTheme(int64_t theme) {
    contract::wire::SetThemeMessage message;
    message.set_theme(theme);
    remote_->send(contract::safariPopupApi::setTheme, contract::encodePayload(message));
}

}  // namespace tessiva::app::extensionapi
