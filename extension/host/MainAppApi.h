#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/storage/state/ExtensionStateObjects.h"

namespace tessiva::extension {

// An error the main application replied with: its domain, its code in that domain and
// its text.
class MainAppApiError : public std::runtime_error {
public:
    MainAppApiError(std::string domain, int64_t code, std::string text)
        : std::runtime_error(text), domain(std::move(domain)), code(code) {}
    std::string domain;
    int64_t code;
};

// The main application's API as the extension calls it: every call's reply runs exactly
// once, with the values and the error (none, the main application's MainAppApiError,
// or an ExtensionSafariApiClientErrorCode when the main application was not reached).
// Replies may run on any thread.
class MainAppApi {
public:
    template <class... Values>
    using Reply = std::function<void(Values..., std::exception_ptr error)>;

    virtual ~MainAppApi() = default;

    // The time stamp is taken but not used: the reply is the current state.
    virtual void appStateAfter(double after, Reply<std::optional<app::EBAAppState>> reply) = 0;
    virtual void appState(Reply<std::optional<app::EBAAppState>> reply) = 0;
    virtual void getCurrentFilteringState(std::string url,
                                          Reply<std::optional<app::EBACurrentFilteringState>> reply) = 0;
    virtual void getExtraState(std::string url, Reply<bool> reply) = 0;
    virtual void popupPresentationState(Reply<bool> reply) = 0;
    virtual void isOnboardingCompleted(Reply<bool> reply) = 0;
    // Both reply the main application's time of completion, seconds since 1970.
    virtual void setProtectionStatus(bool enabled, Reply<double> reply) = 0;
    virtual void setFilteringStatus(std::string url, bool isEnabled, Reply<double> reply) = 0;
    // `pageUrl`: the page whose element picker made the rule; the main application
    // takes only rules for that page's site.
    virtual void addRule(std::string rule, std::string pageUrl, Reply<> reply) = 0;
    virtual void reportSite(std::string url, Reply<std::optional<std::string>> reply) = 0;
    virtual void openSafariSettings(Reply<> reply) = 0;
    virtual void telemetryPageViewEvent(std::string screenName, Reply<> reply) = 0;
    virtual void telemetryActionEvent(std::string screenName, std::string action, Reply<> reply) = 0;
    virtual void notifyWindowOpened(Reply<> reply) = 0;
};

// Receives the main application's pushes; each call returns at once.
class ExtensionSafariApiClientDelegate {
public:
    virtual ~ExtensionSafariApiClientDelegate() = default;
    virtual void appStateChanged(const app::EBAAppState& state) = 0;
    // 0 verbose ... 4 error, passed on as received.
    virtual void setLogLevel(int64_t level) = 0;
    // 0 follow the system, 1 light, 2 dark, passed on as received.
    virtual void setTheme(int64_t theme) = 0;
    // The main application can be reached again after it could not be.
    virtual void mainAppLinkRestored() = 0;
};

// How the rest of the extension holds the client: the main application's API, served
// over the connection that the client keeps.
class ExtensionSafariApiClientManager : public MainAppApi {};

}  // namespace tessiva::extension
