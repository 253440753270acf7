/*
 * Checks how the assembler maps service states to UI states, and that the report section comes out
 * byte for byte. The assembler tests fill an Assembly with a service and a counting DNS checker;
 * its run() builds a fresh assembler and blocks until the state is ready. The report test changes
 * the time zone and locale of the whole process, so it has to set them back at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "app/urlfilter/service/URLFilterServiceNoOp.h"
#include "app/urlfilter/service/tests/StubURLFilterService.h"
#include "app/urlfilter/state/URLFilterUIState.h"

using namespace tessiva;
using namespace tessiva::app;
using tessiva::app::test_support::StubURLFilterService;

namespace {

class FixedChecker final : public ICloudDomainBlockageChecking {
public:
    explicit FixedChecker(bool blocked) : blocked_(blocked) {}
    // Counting the calls lets a test tell a skipped check from one whose answer had no effect.
    runtime::Task<bool> isICloudDomainBlocked() override {
        ++calls;
        co_return blocked_;
    }
    int calls = 0;

private:
    bool blocked_;
};

URLFilterDate date(int64_t unixSeconds) { return URLFilterDate(std::chrono::duration<double>(unixSeconds)); }

// Inputs for one run. The tests fill it by position, so the order of the fields matters. The level
// defaults to safe, unlike the UI state's own default of essential, so a level that was not taken
// from the provider shows up.
struct Assembly {
    std::shared_ptr<URLFilterService> service;
    std::shared_ptr<FixedChecker> checker;
    bool intent = true;
    URLFilterProtectionLevel level = URLFilterProtectionLevel::safe;
    std::optional<URLFilterBloomMetadata> metadata;

    // The lambdas read the fields when the assembler asks, so changes made before run() count.
    // Blocking here keeps the local assembler alive until its task has ended.
    URLFilterUIState run() {
        URLFilterStateAssembler assembler({service, [this] { return level; }, [this] { return metadata; }, checker,
                                           [this] { return intent; }});
        return runtime::blockOn(runtime::poolExecutor(), assembler.uiState());
    }
};

}  // namespace

// Each row gives the service's state, the user's intent and the checker's answer, then the
// expected result. The enabled flag should change only in the rows that end in an error status.
TEST(URLFilterStateAssembler, StatusTable) {
    using S = URLFilterRawStatus;
    using UI = URLFilterUIStatus;
    struct Case {
        const char* name;
        S status;
        bool enabled;
        std::optional<URLFilterError> error;
        bool intent;
        bool relayBlocked;
        UI expected;
        bool expectedEnabled;
        int dnsChecks;
    };
    // Take the permission-denied row: intent and error together make a failure, so enabled turns
    // false and the status becomes error, but the error is not serverSetupIncomplete and the
    // checker stays at 0 calls. The last two rows both ask the checker once, and its answer alone
    // decides between dnsError and error.
    const Case cases[] = {
        {"running ignores an error", S::running, true, URLFilterError::internalError, true, false, UI::running, true, 0},
        {"starting", S::starting, true, std::nullopt, true, false, UI::loading, true, 0},
        {"stopping", S::stopping, false, std::nullopt, true, false, UI::loading, false, 0},
        {"stopped, error without intent", S::stopped, true, URLFilterError::internalError, false, false, UI::loading, true, 0},
        {"stopped, intent without error", S::stopped, true, std::nullopt, true, false, UI::loading, true, 0},
        {"invalid, permission denied", S::invalid, true, URLFilterError::configurationPermissionDenied, true, false,
         UI::error, false, 0},
        {"stopped, server setup, relay sinkholed", S::stopped, true, URLFilterError::serverSetupIncomplete, true, true,
         UI::dnsError, false, 1},
        {"unknown, server setup, relay fine", S::unknown, true, URLFilterError::serverSetupIncomplete, true, false,
         UI::error, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = std::make_shared<StubURLFilterService>();
        // The server URL is what makes isInstalled true in every row.
        service->state = URLFilterState{c.enabled, c.status, "https://pir.test", std::nullopt, c.error};
        Assembly a{service, std::make_shared<FixedChecker>(c.relayBlocked), c.intent};
        const auto ui = a.run();
        EXPECT_EQ(ui.status, c.expected);
        EXPECT_EQ(ui.enabled, c.expectedEnabled);
        EXPECT_EQ(a.checker->calls, c.dnsChecks);
        EXPECT_EQ(ui.protectionLevel, URLFilterProtectionLevel::safe);
        EXPECT_TRUE(ui.isInstalled);
        EXPECT_EQ(ui.userIntentEnabled, c.intent);
        // No row sets metadata, so the info has to stay empty.
        EXPECT_EQ(ui.info, URLFilterInfo::empty());
    }
}

// The default service state has no server URL, so this also shows that the rule count and date are
// passed on for a filter that is not installed.
TEST(URLFilterStateAssembler, InfoComesFromTheBloomMetadata) {
    auto service = std::make_shared<StubURLFilterService>();
    service->state = URLFilterState{};
    Assembly a{service, std::make_shared<FixedChecker>(false)};
    a.metadata = URLFilterBloomMetadata{120, date(1735787045), "t1"};
    const auto ui = a.run();
    EXPECT_EQ(ui.info.rulesCount, 120);
    EXPECT_EQ(ui.info.lastUpdate, date(1735787045));
    EXPECT_FALSE(ui.isInstalled);
}

// Level, metadata and intent all differ here from the fallback's values, so the equality fails if
// one of them leaks into the result.
TEST(URLFilterStateAssembler, AServiceWithoutAStateGivesTheFallback) {
    Assembly a{std::make_shared<URLFilterServiceNoOp>(), std::make_shared<FixedChecker>(true)};
    a.level = URLFilterProtectionLevel::family;
    a.metadata = URLFilterBloomMetadata{5, date(1735787045), "t"};
    EXPECT_EQ(a.run(), URLFilterUIState::fallback());
    const auto& fallback = URLFilterUIState::fallback();
    EXPECT_EQ(fallback.status, URLFilterUIStatus::error);
    EXPECT_EQ(fallback.protectionLevel, URLFilterProtectionLevel::essential);
    EXPECT_FALSE(fallback.enabled || fallback.isInstalled || fallback.userIntentEnabled);
}

// The section reads the same whatever the user's time zone and locale.
TEST(URLFilterDiagnostics, SectionIsByteExactInEveryZoneAndLocale) {
    const URLFilterState disabled{false, URLFilterRawStatus::stopped, std::nullopt, std::nullopt, std::nullopt};
    const URLFilterState failing{true, URLFilterRawStatus::invalid, "https://pir.test", std::nullopt,
                                 URLFilterError::serverSetupIncomplete};
    const std::string expectedDisabled =
        "System Wide Protection:\n    Enabled: No\n    Protection level: essential\n    Status: stopped\n"
        "    Rules count: Unknown\n    Last update: Unknown\n    Last disconnect error: None";
    const std::string expectedFailing =
        "System Wide Protection:\n    Enabled: Yes\n    Protection level: family\n    Status: invalid\n"
        "    Rules count: 1234567\n    Last update: 2025-01-02 03:04:05\n    Last disconnect error: serverSetupIncomplete";

    const char* oldTZ = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards oldTZ only tells
    // whether the variable was set.
    const std::string savedTZ = oldTZ ? oldTZ : "";
    // Kiritimati is 14 hours ahead of UTC, so a formatter using local time would print 17:04:05
    // instead of 03:04:05.
    for (const char* zone : {"UTC", "Pacific/Kiritimati"}) {
        // German formatting groups digits, so a locale-aware count would read 1.234.567.
        for (const char* locale : {"C", "de_DE.UTF-8"}) {
            SCOPED_TRACE(std::string(zone) + " " + locale);
            ::setenv("TZ", zone, 1);
            ::tzset();
            // If the locale is not installed, setlocale returns null and the previous one stays in
            // force.
            std::setlocale(LC_ALL, locale);
            EXPECT_EQ(diagnosticsSection(disabled, URLFilterProtectionLevel::essential, std::nullopt, std::nullopt),
                      expectedDisabled);
            // 2025-01-02 03:04:05 UTC.
            EXPECT_EQ(diagnosticsSection(failing, URLFilterProtectionLevel::family, 1234567, date(1735787045)),
                      expectedFailing);
        }
    }
    std::setlocale(LC_ALL, "C");
    // An unset TZ means the system's zone while an empty one does not, so the two cases are
    // restored differently.
    if (oldTZ) ::setenv("TZ", savedTZ.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
