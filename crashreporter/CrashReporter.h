#pragma once

#include <optional>
#include <string>

#include "crashreporter/CrashReportWindow.h"
#include "crashreporter/CrashReporterUserReply.h"
#include "crashreporter/StringsTable.h"

namespace tessiva::crashreporter {

struct QueryArguments {
    std::optional<std::string> mainAppPath{};
    std::optional<std::string> windowTitle{};
    std::optional<std::string> crashedAppName{};
    std::optional<std::string> email{};
    bool isComponentCrashed = false;
    bool setAppToRegular = false;
};

// Asks the user, in one modal window, what to do about a crash.
class CrashReporter {
public:
    CrashReporter(AppShell& shell, WindowLoader& loader, StringsTable& strings)
        : shell_(shell), loader_(loader), strings_(strings) {}

    // Returns once the user has chosen, or at once with the initial reply (empty texts,
    // both flags false) when no window can be made.
    CrashReporterUserReply query(const QueryArguments& arguments);

    static constexpr double kActivationSpinSeconds = 0.3;
    static constexpr double kRestoreSpinSeconds = 0.6;

private:
    AppShell& shell_;
    WindowLoader& loader_;
    StringsTable& strings_;
};

}  // namespace tessiva::crashreporter
