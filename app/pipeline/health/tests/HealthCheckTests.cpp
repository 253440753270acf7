// The health check's order and short-circuits over fakes of the blocker services, the
// real supervisor over a fake filter-list manager and the real settings.
#include <gtest/gtest.h>

#include <fstream>

#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using namespace test_fakes;
using Status = SafariExtension::Status;

// Each blocker counts as enabled when asked about singly; what a test varies is `disabled`, empty
// by default and handed back unchanged by extensionsEnabledState().
class FakeStatusManager final : public SafariExtensionStatusManager {
public:
    runtime::Task<bool> checkIfExtensionEnabled(SafariBlockerType) override { co_return true; }
    runtime::Task<std::optional<std::string>> extensionsEnabledState() override { co_return disabled; }
    std::optional<std::string> disabled;
};

// Ignores conversion and reload events, so a state differs from ok only where a test has written
// it into `statuses`.
class FakeStateService final : public SafariExtensionStateService {
public:
    runtime::Task<void> onStartConversion(SafariBlockerType) override { co_return; }
    runtime::Task<void> onEndConversion(SafariConversionResult) override { co_return; }
    runtime::Task<void> onStartReload(SafariBlockerType) override { co_return; }
    runtime::Task<void> onEndReload(ReloadOutcome) override { co_return; }
    runtime::Task<CurrentExtensionState> getState(SafariBlockerType type) override {
        // Counted before the lookup, so blockers without an entry count too; the order tests rely
        // on this total.
        ++reads;
        auto it = statuses.find(type);
        co_return CurrentExtensionState{type, it == statuses.end() ? Status::ok : it->second, {}};
    }
    std::map<SafariBlockerType, Status> statuses;
    // Atomic because ask() drives the check through the pool executor, so the count may be raised
    // on another thread than the one that reads it.
    std::atomic<int> reads{0};
};

// The four calls share one status, so a case holds whichever of them the health check uses.
class FakeLoginItem final : public LoginItemManager {
public:
    LoginItemManagerRegisterStatus helperStatus() override { return status; }
    LoginItemManagerRegisterStatus modernCheckAndRegisterHelper() override { return status; }
    LoginItemManagerRegisterStatus modernRegisterHelperItem() override { return status; }
    LoginItemManagerRegisterStatus legacyHelperStatus() override { return status; }
    LoginItemManagerRegisterStatus status = LoginItemManagerRegisterStatus::enabled;
};

// The tag pushed here repeats the id and name that HealthFixture puts into flm->tags; the two have
// to stay equal for a filter to count as recommended.
flm::FilterInfo tagged(int64_t id, int64_t group, bool recommended) {
    auto f = filter(id, group, {}, true);
    if (recommended) f.tags.push_back({1, "recommended"});
    return f;
}

// Starts in a state that needs no attention: blockers ok, login item enabled, filters updated just
// now, filters 2 and 18 on. A case then breaks one thing or more, so its answer can be put down to
// that change.
struct HealthFixture {
    HealthFixture() {
        flm->tags = {{1, "recommended"}};
        flm->groups = {{1, "Ads", 1}, {3, "Social", 3}, {4, "Annoyances", 4}};
        // Filter 2 is the only recommended one in Ads, and 18 the only one in Annoyances. Filter
        // 30 is recommended in Social and starts disabled, which alone raises nothing (AllFine).
        // Enabled in place of 18 it satisfies the annoyance check: {2, 30} expects no attention,
        // {2} does.
        flm->allFilters = {tagged(2, 1, true), tagged(3, 1, false), tagged(18, 4, false), tagged(30, 3, true)};
        setEnabled({2, 18});
        // Taken from the manual clock that the provider also gets, so the age of the last update
        // is exactly 0 until a case sets another time.
        settings.service->lastFiltersUpdateTime.set(SettingsDate{now()});
        FiltersSupervisorDependencies d{storage, std::make_shared<FakeSafariUpdater>(journal), nullptr, flm,
                                        settings.service, bus, std::make_shared<FakeMailUpdater>(journal)};
        // Set before `d` is moved into the supervisor below, and built on the same filter manager
        // and settings as the rest, so that all of them see one state.
        d.filtersUpdateService = std::make_shared<FiltersUpdateServiceImpl>(
            flm, std::make_shared<FiltersUpdateModeProviderImpl>(settings.settings));
        FiltersSupervisorEnvironment env;
        env.groupRoot = "/nonexistent-group";
        // A fixed language keeps the answers independent of the machine that runs the tests.
        env.preferredLanguages = [] { return std::set<std::string>{"en"}; };
        env.developerNumber = [](DevConfigProperty) { return std::optional<double>(); };
        supervisor = FiltersSupervisorImpl::create(std::move(d), std::move(env));
        provider = std::make_shared<HealthCheckAttentionProviderImpl>(status, states, login, settings.service,
                                                                      supervisor, clock);
    }
    // Seconds since the epoch, the unit the cases subtract their ages in.
    double now() const { return std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count(); }
    // Replaces the whole enabled set. Each entry says group 1 whatever its id, so only the ids
    // carry meaning: 18 still has to be recognised as an annoyance filter through its group 4 in
    // allFilters.
    void setEnabled(std::vector<int64_t> ids) {
        flm->enabledFilters.clear();
        for (auto id : ids) flm->enabledFilters.push_back(filter(id, 1, {}, true));
    }
    // Replaces the earlier dismissals instead of adding to them.
    void dismiss(std::vector<std::string> cards) { settings.service->dismissedHealthCheckCardsData.set(cards); }
    // Blocks the calling thread until the check has finished, so a test may look at counters and
    // the captured log right after it.
    bool ask() { return runtime::blockOn(runtime::poolExecutor(), provider->needsAttention()); }

    // Declared ahead of the fakes that take it: members are initialised in declaration order, and
    // a journal placed lower would reach them before it was constructed. The constructor body runs
    // after all these initialisers.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFLM> flm = std::make_shared<FakeFLM>(journal);
    std::shared_ptr<FakeSafariFiltersStorage> storage = std::make_shared<FakeSafariFiltersStorage>(journal);
    std::shared_ptr<RecordingEventBus> bus = std::make_shared<RecordingEventBus>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    SettingsFixture settings;
    std::shared_ptr<FakeStatusManager> status = std::make_shared<FakeStatusManager>();
    std::shared_ptr<FakeStateService> states = std::make_shared<FakeStateService>();
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FiltersSupervisorImpl> supervisor;
    std::shared_ptr<HealthCheckAttentionProviderImpl> provider;
};

struct HealthCase {
    const char* name;
    std::function<void(HealthFixture&)> setup;
    bool attention;
    // GoogleTest finds this by its name and prints the case's name, where it would otherwise dump
    // the struct's bytes.
    friend void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }
};

class HealthCheckTest : public ::testing::TestWithParam<HealthCase> {};

// The fixture is built anew for each case, so no setting, dismissal or enabled filter carries over
// to the next.
TEST_P(HealthCheckTest, Answers) {
    HealthFixture f;
    GetParam().setup(f);
    EXPECT_EQ(f.ask(), GetParam().attention);
}

using F = HealthFixture;
const std::vector<std::string> kAllCards{"noUpdates", "adBlockingDisabled", "annoyanceBlockingDisabled"};

// The age limit is exclusive: 604800 s is 7 * 86400, and an update exactly that old still passes,
// while 604801 s needs attention. Of the blocker states, loading and disabled are tolerated and
// the unknown and error ones are not. The names become parts of test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthCheckTest,
    ::testing::Values(
        HealthCase{"AllFine", [](F&) {}, false},
        HealthCase{"BlockerDisabledInTheBrowserCannotBeDismissed",
                   [](F& f) {
                       f.status->disabled = "com.brakvel.safari.Brakvel.BlockerExtension";
                       // With all three cards dismissed attention is still expected, so a
                       // dismissal must not silence the blocker check.
                       f.dismiss(kAllCards);
                   },
                   true},
        HealthCase{"LoginItemRequiresApproval",
                   [](F& f) { f.login->status = LoginItemManagerRegisterStatus::requiresApproval; }, true},
        HealthCase{"LoadingDoesNotCount",
                   [](F& f) { f.states->statuses[SafariBlockerType::custom] = Status::loading; }, false},
        HealthCase{"DisabledDoesNotCount",
                   [](F& f) { f.states->statuses[SafariBlockerType::other] = Status::disabled; }, false},
        HealthCase{"UnknownCounts", [](F& f) { f.states->statuses[SafariBlockerType::advanced] = Status::unknown; },
                   true},
        HealthCase{"LimitExceededCounts",
                   [](F& f) { f.states->statuses[SafariBlockerType::privacy] = Status::limitExceeded; }, true},
        HealthCase{"ConverterErrorCounts",
                   [](F& f) { f.states->statuses[SafariBlockerType::general] = Status::converterError; }, true},
        HealthCase{"SafariErrorCounts",
                   [](F& f) { f.states->statuses[SafariBlockerType::security] = Status::safariError; }, true},
        HealthCase{"UpdatedExactlySevenDaysAgo",
                   [](F& f) { f.settings.service->lastFiltersUpdateTime.set(SettingsDate{f.now() - 604800}); },
                   false},
        HealthCase{"UpdatedSevenDaysAndASecondAgo",
                   [](F& f) { f.settings.service->lastFiltersUpdateTime.set(SettingsDate{f.now() - 604801}); },
                   true},
        HealthCase{"NeverUpdatedButDismissed",
                   [](F& f) {
                       f.settings.service->lastFiltersUpdateTime.set(SettingsDate{0});
                       f.dismiss({"noUpdates"});
                   },
                   false},
        HealthCase{"RecommendedAdFilterDisabled", [](F& f) { f.setEnabled({18}); }, true},
        HealthCase{"RecommendedAdFilterDisabledButDismissed",
                   [](F& f) {
                       f.setEnabled({18});
                       // The setup is otherwise that of the case before, so the dismissal alone
                       // turns the answer from true to false.
                       f.dismiss({"adBlockingDisabled"});
                   },
                   false},
        HealthCase{"NoAnnoyanceFilter", [](F& f) { f.setEnabled({2}); }, true},
        HealthCase{"NoAnnoyanceFilterButDismissed",
                   [](F& f) {
                       f.setEnabled({2});
                       // Again the only difference from the case before, which expects attention.
                       f.dismiss({"annoyanceBlockingDisabled"});
                   },
                   false},
        HealthCase{"RecommendedSocialFiltersAllEnabled", [](F& f) { f.setEnabled({2, 30}); }, false},
        HealthCase{"NothingEnabledAndBothFilterCardsDismissed",
                   [](F& f) {
                       // With nothing enabled both filter checks would ask for attention. The
                       // noUpdates card needs no dismissal, since the fixture's last update is
                       // current.
                       f.setEnabled({});
                       f.dismiss({"adBlockingDisabled", "annoyanceBlockingDisabled"});
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HealthCheckOrderTest, BothFilterCardsDismissedFetchNoFilters) {
    HealthFixture f;
    f.dismiss({"adBlockingDisabled", "annoyanceBlockingDisabled"});
    // Opened once the fixture is set up, so that what is captured comes from the check itself.
    tessiva::testing::ScopedLogCapture log(LogLevel::debug);
    EXPECT_FALSE(f.ask());
    // The supervisor is the real one and has no call counter, so its trace lines show whether it
    // was asked for filters.
    EXPECT_FALSE(log.contains("getFiltersIndex()"));
    EXPECT_FALSE(log.contains("getEnabledFilterIds()"));
    // One read for each blocker type: the six content blockers and the advanced one. Skipping the
    // filter checks must not skip these.
    EXPECT_EQ(f.states->reads.load(), 7);
}

TEST(HealthCheckOrderTest, ABrowserDisabledBlockerReadsNoState) {
    HealthFixture f;
    // Not a real identifier: a value being present is what counts, not its text.
    f.status->disabled = "x";
    tessiva::testing::ScopedLogCapture log(LogLevel::debug);
    EXPECT_TRUE(f.ask());
    // The disabled blocker settles the answer, so neither the states nor, as the next line checks,
    // the filter manager are consulted.
    EXPECT_EQ(f.states->reads.load(), 0);
    EXPECT_FALSE(log.contains("[FLM]"));
}

// Gives the negative log checks above their worth: the same capture at the same level does see
// both calls when no card is dismissed. Should the trace texts change, this test fails, where the
// others would go on passing without checking anything.
TEST(HealthCheckOrderTest, FilterChecksAreTraced) {
    HealthFixture f;
    tessiva::testing::ScopedLogCapture log(LogLevel::debug);
    EXPECT_FALSE(f.ask());
    // Matched only up to the id, whose value the test does not fix.
    EXPECT_TRUE(log.contains("[FLM] getFiltersIndex() start (id: "));
    EXPECT_TRUE(log.contains("[FLM] getEnabledFilterIds() end (id: "));
}

// The login item's XDG autostart entry.
struct EntryCase {
    const char* name;
    const char* userEntry;    // nullptr: none
    const char* systemEntry;  // nullptr: none
    LoginItemManagerRegisterStatus status;
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class AutostartTest : public ::testing::TestWithParam<EntryCase> {};

// Runs the real manager over real files in a temporary folder, so the login entries of the machine
// stay out of it.
TEST_P(AutostartTest, ReadsTheEntry) {
    tessiva::testing::TempDir dir{"autostart"};
    const auto user = dir.path() / "user";
    const auto system = dir.path() / "system";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(system);
    const std::string name = std::string(kLoginHelperIdentifier) + ".desktop";
    // A null entry creates no file at all, which differs from an empty one. The temporary stream
    // closes at the end of the statement, so the text is on disk before the manager reads it.
    if (GetParam().userEntry) std::ofstream(user / name) << GetParam().userEntry;
    if (GetParam().systemEntry) std::ofstream(system / name) << GetParam().systemEntry;
    // The order matters: the user's folder comes first, so its hidden entry wins over a working
    // system entry of the same name.
    XdgAutostartLoginItemManager manager({user, system});
    EXPECT_EQ(manager.helperStatus(), GetParam().status);
}

// An entry is enabled when its program can be found, by a bare name such as sh or by an absolute
// path. Hidden=true or a false autostart key gives requiresApproval even though the program
// exists. An Exec key outside the [Desktop Entry] group does not count, so that case ends as
// notFound, like an entry without a program.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartTest,
    ::testing::Values(
        EntryCase{"None", nullptr, nullptr, LoginItemManagerRegisterStatus::notRegistered},
        EntryCase{"Enabled", "[Desktop Entry]\nType=Application\nExec=/bin/sh -c true\n", nullptr,
                  LoginItemManagerRegisterStatus::enabled},
        EntryCase{"SystemEntry", nullptr, "[Desktop Entry]\nExec=sh\n", LoginItemManagerRegisterStatus::enabled},
        EntryCase{"UserHidesTheSystemEntry", "[Desktop Entry]\nHidden=true\nExec=sh\n", "[Desktop Entry]\nExec=sh\n",
                  LoginItemManagerRegisterStatus::requiresApproval},
        EntryCase{"SwitchedOff", "[Desktop Entry]\nExec=sh\nX-GNOME-Autostart-enabled=false\n", nullptr,
                  LoginItemManagerRegisterStatus::requiresApproval},
        EntryCase{"ProgramMissing", "[Desktop Entry]\nExec=/nonexistent/tessiva-helper\n", nullptr,
                  LoginItemManagerRegisterStatus::notFound},
        EntryCase{"NoProgram", "[Desktop Entry]\nType=Application\n", nullptr,
                  LoginItemManagerRegisterStatus::notFound},
        EntryCase{"OtherGroupOnly", "[Other]\nExec=sh\n", nullptr, LoginItemManagerRegisterStatus::notFound}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::app
