/*
 * Pins down which service methods a page may call by comparing the generated allowlist with a
 * table kept by hand. The rows are checked as a whole, then the lookup is checked service by
 * service, since callers get their answer from the lookup. The other tests cover names that come
 * close to a declared one and services that must have no entry. A method added to or removed from
 * the generated rows therefore needs the same edit in the table.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/webui/rpc/ServiceMethodAllowlist.h"
#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::webui {
namespace {

using Methods = std::set<std::string, std::less<>>;

// The table the bridge must enforce, written out by hand.
const std::map<std::string, Methods> kExpected = {
    {"AdvancedBlockingService",
     {"GetBrakvelExtra", "GetAdvancedRules", "GetMailProtection", "GetRealTimeFiltersUpdate", "GetURLFilterSeen",
      "GetURLFilterState", "RemoveURLFilter", "RequestUpdateURLFilterProtectionLevel", "ResetURLFilterCache",
      "RetryURLFilter", "SetURLFilterEnabled", "UpdateBrakvelExtra", "UpdateAdvancedRules", "UpdateMailProtection",
      "UpdateRealTimeFiltersUpdate", "UpdateURLFilterSeen"}},
    {"AppInfoService", {"GetAbout"}},
    {"AppUpdateService", {"CheckApplicationVersion", "RequestApplicationUpdate"}},
    {"ConsentService", {"UpdateAllowTelemetry", "UpdateConsent"}},
    {"FiltersService",
     {"CheckCustomFilter", "ConfirmAddCustomFilter", "DeleteCustomFilters", "GetEnabledFiltersIds",
      "GetFiltersGroupedByExtensions", "GetFiltersIndex", "GetFiltersMetadata", "RequestFiltersUpdate",
      "UpdateCustomFilter", "UpdateFilters", "UpdateLanguageSpecific"}},
    {"InternalService",
     {"CloseUserRulesWindow", "GetSystemLanguage", "OpenDiagnosticsWindow", "OpenSettingsWindow", "OpenUserRulesWindow",
      "ShowInFinder", "reportAnIssue"}},
    {"OnboardingService", {"GetSystemLanguage", "OnboardingDidComplete"}},
    {"SafariExtensionsService",
     {"GetGnomeWebState", "GetSafariExtensions", "OpenSafariExtensionPreferences", "RequestReloadContentBlockers",
      "UpdateGnomeWebEnabled"}},
    {"SettingsService",
     {"ExportLogs", "ExportSettings", "ForceRestartOnHardwareAccelerationImport", "GetContentBlockersRulesLimit",
      "GetHealthCheckDismissedCards", "GetSettings", "GetUserActionLastDirectory", "ImportSettings",
      "ImportSettingsConfirm", "ResetSettings", "ResetStatistics", "SelectFile", "SendFeedbackMessage",
      "UpdateAutoFiltersUpdate", "UpdateDebugLogging", "UpdateExperimentalSystemWideProtectionEnabled",
      "UpdateHardwareAcceleration", "UpdateHealthCheckDismissedCards", "UpdateLaunchOnStartup", "UpdateQuitReaction",
      "UpdateReportProblemLabelShown", "UpdateShowInMenuBar", "UpdateShowSafariToolbarBadge", "UpdateTheme",
      "UpdateUserActionLastDirectory"}},
    {"SystemService", {"OpenLoginItemsSettings", "RequestOpenSettingsPage"}},
    {"TelemetryService", {"GetActiveABTests", "RecordEvent"}},
    {"ThemeService", {"GetEffectiveTheme"}},
    {"TraySettingsService", {"GetStatistics", "GetTraySettings", "UpdateTraySettings"}},
    {"UserRulesService",
     {"AddUserRule", "ExportUserRules", "GetUserRules", "ImportUserRules", "ResetUserRules", "UpdateUserRules"}},
};

TEST(Allowlist, GeneratedRowsEqualTheTable) {
    std::map<std::string, Methods> generated;
    // Rows are merged by service name, so a service spread over several rows still compares as one
    // set.
    for (const auto& row : ui::generatedAllowlistRows()) {
        auto& methods = generated[std::string(row.service)];
        // A set would silently swallow a repeated method, so the result of emplace is checked
        // here; the comparison below could not show the repeat.
        for (auto m : row.methods) EXPECT_TRUE(methods.emplace(m).second) << row.service << "." << m << " twice";
    }
    // Map equality works in both directions: a missing service or method fails, and so does an
    // extra one.
    EXPECT_EQ(generated, kExpected);
    for (const auto& [service, methods] : kExpected) {
        const auto* declared = ServiceMethodAllowlist::declaredMethods(service);
        // The fatal check ends the test before a null pointer is dereferenced in the next line.
        ASSERT_NE(declared, nullptr) << service;
        EXPECT_EQ(*declared, methods);
    }
}

// Each case names a service that has a row, so a false result comes from the method name and not
// from a missing service.
TEST(Allowlist, NamesAreComparedWholeWithCase) {
    struct Case {
        std::string service, method;
        bool declared;
    };
    // The first pair differs only in the case of one letter, and the lower-case form is the
    // declared one. AddUserRules is one letter longer than the declared AddUserRule, which rules
    // out prefix matching. GetSafariExtensions is declared, but for SafariExtensionsService, so a
    // method must not be accepted under another service.
    const Case cases[] = {
        {"InternalService", "reportAnIssue", true},  {"InternalService", "ReportAnIssue", false},
        {"AppInfoService", "getAbout", false},       {"UserRulesService", "AddUserRules", false},
        {"OnboardingService", "GetSafariExtensions", false},
    };
    for (const auto& c : cases) {
        const auto* declared = ServiceMethodAllowlist::declaredMethods(c.service);
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(declared->contains(c.method), c.declared) << c.service << "." << c.method;
    }
}

// A service without a row yields a null pointer, not an empty set, so callers have to test the
// pointer before using it.
TEST(Allowlist, CallbackServicesAndUnknownNamesHaveNoRow) {
    // The first name differs from the declared ThemeService only in its first letter, so service
    // names are matched with case too. The callback services carry pushes towards the page and are
    // not there for it to call.
    for (const char* name : {"themeService", "TrayCallbackService", "FiltersCallbackService", "UserRulesCallbackService",
                             "SettingsCallbackService", "OnboardingCallbackService", "", "Nope"}) {
        EXPECT_EQ(ServiceMethodAllowlist::declaredMethods(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace tessiva::webui
