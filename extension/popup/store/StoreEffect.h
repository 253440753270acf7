#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/storage/settings/Theme.h"
#include "extension/host/PopupTelemetry.h"
#include "shared/logger/LogLevel.h"

namespace tessiva::extension::Store {

namespace effect {
struct SetProtectionStatus { bool enable; bool operator==(const SetProtectionStatus&) const = default; };
struct SetFilteringStatusForUrl {
    std::string url;
    bool enable;
    bool operator==(const SetFilteringStatusForUrl&) const = default;
};
// `after`, when given, is passed along with the request.
struct RefreshAppState { std::optional<double> after; bool operator==(const RefreshAppState&) const = default; };
struct RefreshPrereqs {
    bool markStale;
    std::string tabUrl;
    bool operator==(const RefreshPrereqs&) const = default;
};
struct OpenSettings { std::optional<std::string> page; bool operator==(const OpenSettings&) const = default; };
struct ReportSite { std::string url; bool operator==(const ReportSite&) const = default; };
struct OpenUrlInNewTab { std::string url; bool operator==(const OpenUrlInNewTab&) const = default; };
struct DispatchPageScriptMessage { std::string name; bool operator==(const DispatchPageScriptMessage&) const = default; };
struct SendTelemetry { Telemetry::Event event; bool operator==(const SendTelemetry&) const = default; };
struct SetLogLevel { LogLevel level; bool operator==(const SetLogLevel&) const = default; };
struct SetAppTheme { app::Theme theme; bool operator==(const SetAppTheme&) const = default; };
struct LaunchMainApp { bool operator==(const LaunchMainApp&) const = default; };
struct RestartMainApp { bool operator==(const RestartMainApp&) const = default; };
struct RequestToolbarUpdate { bool operator==(const RequestToolbarUpdate&) const = default; };
struct DismissPopover { bool operator==(const DismissPopover&) const = default; };
struct NotifyWindowOpened { bool operator==(const NotifyWindowOpened&) const = default; };
// Fetch what the popup needs before it shows; `forShow` false: only to catch up with
// a main program that is back (the popup may be open, or not).
struct PreparePopup {
    bool forShow = true;
    bool operator==(const PreparePopup&) const = default;
};
}  // namespace effect

// Work the reducer asks for; the effect runner carries it out.
using Effect = std::variant<effect::SetProtectionStatus, effect::SetFilteringStatusForUrl, effect::RefreshAppState,
                            effect::RefreshPrereqs, effect::OpenSettings, effect::ReportSite, effect::OpenUrlInNewTab,
                            effect::DispatchPageScriptMessage, effect::SendTelemetry, effect::SetLogLevel,
                            effect::SetAppTheme, effect::LaunchMainApp, effect::RestartMainApp,
                            effect::RequestToolbarUpdate, effect::DismissPopover, effect::NotifyWindowOpened,
                            effect::PreparePopup>;

// The kinds of effect of which only the newest task may answer.
enum class CancellationCategory {
    protectionStatus,
    filteringStatus,
    appStateRefresh,
    prereqsRefresh,
    launch,
    restart,
    settings,
    report,
    preparePopup,
};

// None for the effects whose tasks are never cancelled.
std::optional<CancellationCategory> cancellationCategory(const Effect& effect);

}  // namespace tessiva::extension::Store
