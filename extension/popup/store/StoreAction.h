#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "app/storage/settings/Theme.h"
#include "extension/host/TabStats.h"
#include "extension/popup/store/StoreState.h"
#include "shared/logger/LogLevel.h"

namespace tessiva::extension::Store {

// Success with a value, or the failure to show.
template <class T>
using Result = std::variant<T, Error>;

namespace action {
// From the host.
struct MainAppRunningChanged { bool running; bool operator==(const MainAppRunningChanged&) const = default; };
struct AppStateChanged { AppStateSnapshot snapshot; bool operator==(const AppStateChanged&) const = default; };
struct ThemeChanged { app::Theme theme; bool operator==(const ThemeChanged&) const = default; };
struct LogLevelChanged { LogLevel level; bool operator==(const LogLevelChanged&) const = default; };
struct TabContextUpdated {
    TabStats stats;
    TabContext context;
    bool operator==(const TabContextUpdated&) const = default;
};
struct ToolbarValidationRequested {
    SafariWindowToken window;
    bool operator==(const ToolbarValidationRequested&) const = default;
};
// The main application can be reached again (it came back after a restart, a crash or
// a start of its own), whatever the store believed.
struct MainAppLinkRestored { bool operator==(const MainAppLinkRestored&) const = default; };
// From the view state: the new value of the site switch.
struct ProtectionForUrlToggled { bool on; bool operator==(const ProtectionForUrlToggled&) const = default; };
// Answers of the effect runner.
struct AppStateRefreshSkipped { bool isXpcUnavailable; bool operator==(const AppStateRefreshSkipped&) const = default; };
// Success carries the main application's answer time, seconds since 1970.
struct SetProtectionStatusCompleted {
    Result<double> result;
    bool operator==(const SetProtectionStatusCompleted&) const = default;
};
struct SetFilteringStatusCompleted {
    Result<double> result;
    bool operator==(const SetFilteringStatusCompleted&) const = default;
};
struct LaunchMainAppCompleted { std::optional<Error> error; bool operator==(const LaunchMainAppCompleted&) const = default; };
struct RestartMainAppCompleted { std::optional<Error> error; bool operator==(const RestartMainAppCompleted&) const = default; };
struct OpenSettingsCompleted { std::optional<Error> error; bool operator==(const OpenSettingsCompleted&) const = default; };
struct BlockElementCompleted { bool pageFound; bool operator==(const BlockElementCompleted&) const = default; };
// Success carries the report page's address.
struct ReportSiteCompleted {
    Result<std::string> result;
    bool operator==(const ReportSiteCompleted&) const = default;
};
struct PrereqsRefreshSkipped { bool isXpcUnavailable; bool operator==(const PrereqsRefreshSkipped&) const = default; };
struct PrereqsRefreshed {
    bool onboardingCompleted;
    std::string tabUrl;
    bool isFilteringEnabled;
    bool operator==(const PrereqsRefreshed&) const = default;
};
struct PopupReady {
    bool hasHealthCheckAttention;
    bool forShow = true;  // false: an open popup catches up, no new view of it
    bool operator==(const PopupReady&) const = default;
};
// From the popup.
struct PopupOpened {
    std::chrono::system_clock::time_point openedAt;
    bool operator==(const PopupOpened&) const = default;
};
struct PauseTapped { bool operator==(const PauseTapped&) const = default; };
struct FixItTapped { bool operator==(const FixItTapped&) const = default; };
struct BlockElementTapped { bool operator==(const BlockElementTapped&) const = default; };
struct ReportIssueTapped { bool operator==(const ReportIssueTapped&) const = default; };
struct SettingsTapped { bool operator==(const SettingsTapped&) const = default; };
struct InfoButtonTapped { bool operator==(const InfoButtonTapped&) const = default; };
struct PopupWillShow { bool operator==(const PopupWillShow&) const = default; };
}  // namespace action

// Every input of the popup.
using Action = std::variant<action::MainAppRunningChanged, action::AppStateChanged, action::ThemeChanged,
                            action::LogLevelChanged, action::TabContextUpdated, action::ToolbarValidationRequested,
                            action::ProtectionForUrlToggled, action::AppStateRefreshSkipped,
                            action::SetProtectionStatusCompleted, action::SetFilteringStatusCompleted,
                            action::LaunchMainAppCompleted, action::RestartMainAppCompleted,
                            action::OpenSettingsCompleted, action::BlockElementCompleted, action::ReportSiteCompleted,
                            action::PrereqsRefreshSkipped, action::PrereqsRefreshed, action::PopupReady,
                            action::PopupOpened, action::PauseTapped, action::FixItTapped, action::BlockElementTapped,
                            action::ReportIssueTapped, action::SettingsTapped, action::InfoButtonTapped,
                            action::PopupWillShow, action::MainAppLinkRestored>;

}  // namespace tessiva::extension::Store
