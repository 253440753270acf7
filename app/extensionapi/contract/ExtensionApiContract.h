#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/extensionapi/contract/proto/extension_api.pb.h"
#include "app/storage/state/ExtensionStateObjects.h"
#include "xpc/XPCInterface.h"

namespace tessiva::extensionapi {

// The id under which the main application registers its API at the gate, and under
// which the extension looks it up.
inline constexpr std::string_view kSafariApiProtocolId = "SafariAPI:2026/08/11";

// The gate: the login helper's named service. Neither side connects privileged.
std::string gateServiceName();

// What the main application's listener demands of every extension process (and the
// gate of both sides): the product's team signature.
std::string peerRequirement();

// The main application's API, served by the main application, called by the extension.
// Every call gets exactly one reply.
namespace mainAppApi {
inline constexpr const char* kInterfaceName = "MainAppApi";
inline constexpr const char* appStateAfter = "appStateAfter:reply:";
inline constexpr const char* appState = "appState:";
inline constexpr const char* getCurrentFilteringState = "getCurrentFilteringStateWithUrl:reply:";
inline constexpr const char* getExtraState = "getExtraStateWithUrl:reply:";
inline constexpr const char* popupPresentationState = "popupPresentationStateWithReply:";
inline constexpr const char* isOnboardingCompleted = "isOnboardingCompletedWithReply:";
inline constexpr const char* setProtectionStatus = "setProtectionStatus:reply:";
inline constexpr const char* setFilteringStatus = "setFilteringStatusWithUrl:isEnabled:reply:";
inline constexpr const char* addRule = "addRule:reply:";
inline constexpr const char* reportSite = "reportSiteWith:reply:";
inline constexpr const char* openSafariSettings = "openSafariSettingsWithReply:";
inline constexpr const char* telemetryPageViewEvent = "telemetryPageViewEvent:reply:";
inline constexpr const char* telemetryActionEvent = "telemetryActionEventWithScreenName:action:reply:";
inline constexpr const char* notifyWindowOpened = "notifyWindowOpenedWithReply:";

// The fourteen selectors in declaration order.
inline constexpr const char* kSelectors[] = {
    appStateAfter,  appState,       getCurrentFilteringState, getExtraState,          popupPresentationState,
    isOnboardingCompleted, setProtectionStatus, setFilteringStatus, addRule,          reportSite,
    openSafariSettings,    telemetryPageViewEvent, telemetryActionEvent, notifyWindowOpened,
};
}  // namespace mainAppApi

// The extension's API, called by the main application with one-way pushes.
namespace safariPopupApi {
inline constexpr const char* kInterfaceName = "SafariPopupApi";
inline constexpr const char* appStateChanged = "appStateChanged:";
inline constexpr const char* setLogLevel = "setLogLevel:";
inline constexpr const char* setTheme = "setTheme:";

inline constexpr const char* kSelectors[] = {appStateChanged, setLogLevel, setTheme};
}  // namespace safariPopupApi

// The interfaces as the connections declare them: the main application exports
// MainAppApi and calls SafariPopupApi; the extension the other way round.
std::shared_ptr<const xpc::XPCInterface> mainAppApiInterface();
std::shared_ptr<const xpc::XPCInterface> safariPopupApiInterface();

// The errors the main application replies with, coded by their position.
enum class ExtensionSafariApiProtocolError : int64_t {
    cantCreateReportUrl = 0,
    cantSetFilteringStatus = 1,
    cantAddRule = 2,
};

inline constexpr std::string_view kProtocolErrorDomain = "ExtensionSafariApiProtocolError";

std::string_view caseName(ExtensionSafariApiProtocolError error);

// An error as it crosses the connection: the API's own (its domain) or one passed on
// from elsewhere (the blockers' preferences window).
struct ApiError {
    std::string domain;
    int64_t code = 0;
    std::string text;

    static ApiError of(ExtensionSafariApiProtocolError error);
    // The API's own error, when this is one (its domain and a known code).
    std::optional<ExtensionSafariApiProtocolError> protocolError() const;
    // "<domain> <code>: <text>".
    std::string description() const;

    bool operator==(const ApiError&) const = default;
};

// The wire form of an error, and back. A reply whose error field is unset carries none.
void putError(const ApiError& error, wire::ApiError* into);
template <class Reply>
std::optional<ApiError> errorOf(const Reply& reply) {
    if (!reply.has_error()) return std::nullopt;
    return ApiError{reply.error().domain(), reply.error().code(), reply.error().text()};
}

// Payloads: a message's bytes, and a payload parsed as a message (nothing when the
// bytes are no such message).
template <class Message>
std::string encodePayload(const Message& message) {
    return message.SerializeAsString();
}
template <class Message>
std::optional<Message> decodePayload(const std::string& payload) {
    Message message;
    if (!message.ParseFromString(payload)) return std::nullopt;
    return message;
}

// The state objects travel as their keyed archives; a damaged or foreign archive gives
// nothing.
std::string archiveAppState(const app::EBAAppState& state);
std::optional<app::EBAAppState> unarchiveAppState(const std::string& bytes);
std::string archiveFilteringState(const app::EBACurrentFilteringState& state);
std::optional<app::EBACurrentFilteringState> unarchiveFilteringState(const std::string& bytes);

// The values the pushes carry: log levels 0 (verbose) to 4 (error), themes 0 (follow
// the system) to 2 (dark). Only these are ever sent.
bool isValidLogLevel(int64_t level);
bool isValidTheme(int64_t theme);

}  // namespace tessiva::extensionapi
