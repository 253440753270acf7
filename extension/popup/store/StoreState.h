#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "extension/host/TabStats.h"
#include "extension/popup/store/PausedUrls.h"

namespace tessiva::extension::Store {

// A browser window, as the host identifies it; equal tokens denote the same window.
struct SafariWindowToken {
    uintptr_t rawValue = 0;
    bool operator==(const SafariWindowToken&) const = default;
};

struct TabContext {
    std::optional<SafariWindowToken> windowToken;
    // The page's absolute address.
    std::optional<std::string> url;
    // The page's domain as the host computed it.
    std::string domain;
    // The tab shows no web site.
    bool isSystemPage = true;

    static const TabContext& empty();
    bool operator==(const TabContext&) const = default;
};

enum class OnboardingStatus { unknown, completed, notCompleted };

// The user operation on its way.
enum class InFlightAction { enabling, disabling, launching, restarting, openingSettings, reporting };

struct Error {
    enum class Kind {
        protectionToggleFailed,
        launchFailed,
        restartFailed,
        openSettingsFailed,
        reportFailed,
        filteringStateFetchFailed,
    };
    Kind kind = Kind::launchFailed;
    // Only for protectionToggleFailed.
    std::optional<std::string> domain;

    static Error protectionToggleFailed(std::optional<std::string> domain = std::nullopt) {
        return Error{Kind::protectionToggleFailed, std::move(domain)};
    }
    static Error of(Kind kind) { return Error{kind, std::nullopt}; }
    bool operator==(const Error&) const = default;
};

// The popup's copy of the state the main application sends.
struct AppStateSnapshot {
    bool isProtectionEnabled = false;
    // The main application's time stamp of the state, seconds since 1970.
    double lastCheckTime = 0;
    // Raw values as sent; the reducer decides which are valid.
    int32_t logLevel = 0;
    int32_t theme = 0;
    bool operator==(const AppStateSnapshot&) const = default;
};

// What the popup shows, decided in this order of precedence.
enum class PopupStatus {
    mainAppNotRunning,
    xpcUnavailable,
    normal,
    onboardingNotCompleted,
    protectionDisabled,
    protectionFailed,
};

struct State {
    bool mainAppRunning = false;
    OnboardingStatus onboardingStatus = OnboardingStatus::unknown;
    bool protectionEnabled = false;
    bool protectionEnabledForCurrentUrl = true;
    bool hasHealthCheckAttention = false;
    // False from a refresh that could not reach the main application until it
    // answers again or is seen starting.
    bool xpcAvailable = true;
    TabStats tabStats;
    TabContext tabContext = TabContext::empty();
    PausedUrls pausedUrls;
    std::optional<InFlightAction> inFlight;
    std::optional<Error> lastError;
    // lastCheckTime of the newest accepted app state; only grows.
    double lastAppStateTimestamp = 0;

    // The state the store starts from, made once (its tab counters stamped then).
    static const State& initial();

    PopupStatus popupStatus() const;
    // The address of the tab context's page, or empty.
    std::string pageKey() const { return tabContext.url.value_or(std::string()); }

    bool operator==(const State&) const = default;
};

}  // namespace tessiva::extension::Store
