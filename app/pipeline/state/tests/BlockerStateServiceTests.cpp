/*
 * Tests the Safari state service with its real storage on user defaults in a temporary directory;
 * only the event bus and the status manager are replaced. Tests drive the start and end callbacks,
 * then look at the updates the bus recorded, the state the service derives, or what a second
 * storage reads from the same defaults. The second storage has an empty cache, so it shows what
 * was really written. The Mail classes are not covered here.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/pipeline/state/BlockerStateService.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using runtime::Task;
using SafariExtension::ExtensionError;
using SafariExtension::State;
using SafariExtension::Status;
using ActivityKind = SafariExtensionActivity::Kind;
using Phase = SafariExtensionActivity::ProcessPhase;

// Reports a type as enabled unless a test has put it in disabled.
class FixedStatusManager final : public SafariExtensionStatusManager {
public:
    Task<bool> checkIfExtensionEnabled(SafariBlockerType type) override { co_return !disabled.count(type); }
    Task<std::optional<std::string>> extensionsEnabledState() override { co_return std::nullopt; }
    std::set<SafariBlockerType> disabled;
};

class RecordingBus final : public EventBus {
public:
    void post(AppEvent event, std::optional<std::any> payload) override {
        // A fatal assertion only leaves post, so an unexpected event marks the test as failed
        // without its payload being cast.
        ASSERT_EQ(event, AppEvent::safariExtensionUpdate);
        // Throws unless the payload holds exactly a SafariExtensionUpdate, so this also checks the
        // type the service posts.
        updates.push_back(std::any_cast<SafariExtensionUpdate>(*payload));
    }
    std::vector<SafariExtensionUpdate> updates;
};

// The order of the members matters: defaults needs dir, storage needs defaults, and service needs
// the bus, status and storage. Destruction runs backwards, so the directory goes last.
struct ServiceFixture {
    testing::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>("app", dir.path());
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    std::shared_ptr<FixedStatusManager> status = std::make_shared<FixedStatusManager>();
    std::shared_ptr<SafariExtensionStateStorageImpl> storage = std::make_shared<SafariExtensionStateStorageImpl>(defaults);
    SafariExtensionStateServiceImpl service{bus, status, storage};

    template <class T>
    T run(Task<T> task) {
        // Waits for the task to finish, so the bus already holds its updates when run returns.
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }
    CurrentExtensionState state(SafariBlockerType type) { return run(service.getState(type)); }
};

// Sample result whose discarded Safari rules are not above zero; the cases that expect ok with it
// depend on that.
const ConversionInfo kInfo{10, 9, 8, 1, 0, std::string("#$#body { x }"), 1};

SafariConversionResult success(SafariBlockerType type, ConversionInfo info = kInfo) {
    return SafariConversionResult{type, info};
}

// Without further arguments this is a good reload: no error, not cancelled, not superseded.
ReloadOutcome reloadEnd(SafariBlockerType type, std::optional<DomainError> error = std::nullopt, bool cancelled = false,
                        bool superseded = false) {
    return ReloadOutcome{type, std::move(error), cancelled, superseded};
}

TEST(BlockerStateServiceTest, StartPostsLoadingWithZeroInfoWhateverIsStored) {
    ServiceFixture f;
    // Stores counts other than zero, so a start that posted the stored state would fail the
    // comparison below.
    f.storage->updateState(SafariBlockerType::privacy, State{kInfo, std::nullopt});
    f.run(f.service.onStartConversion(SafariBlockerType::privacy));
    ASSERT_EQ(f.bus->updates.size(), 1u);
    EXPECT_EQ(f.bus->updates[0].state,
              (CurrentExtensionState{SafariBlockerType::privacy, Status::loading, State{ConversionInfo::zero(), std::nullopt}}));
    EXPECT_EQ(f.bus->updates[0].activity, (SafariExtensionActivity{ActivityKind::conversion, Phase::start}));
}

TEST(BlockerStateServiceTest, OverlappingActivitiesStayLoadingUntilTheLastEnds) {
    ServiceFixture f;
    const auto t = SafariBlockerType::general;
    // The counter goes to 1 here and to 2 with the reload. The conversion's end leaves 1, so its
    // update still says loading although the result is already stored; the reload's end reaches 0
    // and shows ok.
    f.run(f.service.onStartConversion(t));
    f.run(f.service.onStartReload(t));
    f.run(f.service.onEndConversion(success(t)));
    EXPECT_EQ(f.bus->updates.back().state.status, Status::loading);
    f.run(f.service.onEndReload(reloadEnd(t)));
    EXPECT_EQ(f.bus->updates.back().state.status, Status::ok);
    EXPECT_EQ(f.bus->updates.back().activity, (SafariExtensionActivity{ActivityKind::reload, Phase::end}));
    // An end without a start leaves the counter at 0.
    f.run(f.service.onEndReload(reloadEnd(t)));
    // Had the extra end gone below 0, the nonzero count would read as running and this would be
    // loading.
    EXPECT_EQ(f.state(t).status, Status::ok);
}

// A blocker switched off elsewhere (the preferences window) is posted with its state as
// a reload's end is, the update the pages show; while another activity runs it stays loading.
TEST(BlockerStateServiceTest, ABlockerSwitchedElsewhereIsAnnouncedWithItsState) {
    ServiceFixture f;
    const auto t = SafariBlockerType::privacy;
    f.storage->updateState(t, State{kInfo, std::nullopt});
    f.status->disabled.insert(t);
    f.run(f.service.announce(t));
    ASSERT_EQ(f.bus->updates.size(), 1u);
    // The posted state must match what a query gives, so pages that listen and pages that ask
    // agree.
    EXPECT_EQ(f.bus->updates[0].state, f.state(t));
    EXPECT_NE(f.bus->updates[0].state.status, Status::ok);
    EXPECT_EQ(f.bus->updates[0].activity, (SafariExtensionActivity{ActivityKind::reload, Phase::end}));
    // The blocker is still disabled, so the last check also shows that loading comes before
    // disabled.
    f.run(f.service.onStartConversion(t));
    f.run(f.service.announce(t));
    EXPECT_EQ(f.bus->updates.back().state.status, Status::loading);
}

// One row: what is stored first, the reload ends applied to it, then the expected stored state and
// status. Without reloads a row tests only how the status is derived.
struct MatrixCase {
    const char* name;
    std::optional<State> stored;
    std::vector<ReloadOutcome> reloads;  // applied in order after the stored state
    std::optional<State> expectedStored;
    Status expectedStatus;
    bool disabled = false;
};

TEST(BlockerStateServiceTest, ReloadOutcomesAndStatuses) {
    const auto t = SafariBlockerType::custom;
    const DomainError sfError{"SFErrorDomain", 3, {{"NSLocalizedDescription", "refused"}}};
    const State failedConversion{ConversionInfo::undetermined(), ExtensionError::converterError()};
    // The same text that sfError is turned into, so the row with a failed reload can compare whole
    // states.
    const State safariFailed{kInfo, ExtensionError::safariError("loadingInterrupted")};
    ConversionInfo limited = kInfo;
    // Any value above 0 turns ok into limitExceeded; the other counts stay those of kInfo.
    limited.discardedSafariRules = 5;
    const std::vector<MatrixCase> cases{
        {"converter error survives a good reload", failedConversion, {reloadEnd(t)}, failedConversion,
         Status::converterError},
        {"a good reload clears a safari error", safariFailed, {reloadEnd(t)}, State{kInfo, std::nullopt}, Status::ok},
        {"a cancelled reload keeps the error", safariFailed, {reloadEnd(t, std::nullopt, true)}, safariFailed,
         Status::safariError},
        {"a failed reload with nothing stored", std::nullopt, {reloadEnd(t, sfError)},
         State{ConversionInfo::zero(), ExtensionError::safariError("loadingInterrupted")}, Status::safariError},
        {"a cancelled reload with nothing stored stores nothing", std::nullopt, {reloadEnd(t, std::nullopt, true)},
         std::nullopt, Status::unknown},
        {"a superseded run records nothing", safariFailed, {reloadEnd(t, std::nullopt, false, true)}, safariFailed,
         Status::safariError},
        {"discarded rules exceed the limit", State{limited, std::nullopt}, {}, State{limited, std::nullopt},
         Status::limitExceeded},
        {"disabled hides the stored error", safariFailed, {}, safariFailed, Status::disabled, true},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so no stored state, counter or disabled type carries over to
        // the next.
        ServiceFixture f;
        if (c.disabled) f.status->disabled.insert(t);
        if (c.stored) f.storage->updateState(t, *c.stored);
        // These ends have no start before them. The counter stays at 0, so the status checked
        // below is the derived one and not loading.
        for (const auto& r : c.reloads) f.run(f.service.onEndReload(r));
        // Its cache is empty, so the comparison goes through encoding, the defaults and decoding,
        // whereas f.storage would answer from memory.
        SafariExtensionStateStorageImpl fresh(f.defaults);  // what survives a restart
        testing::ScopedLogCapture quiet(LogLevel::error);
        EXPECT_EQ(fresh.getState(t), c.expectedStored) << c.name;
        const auto current = f.state(t);
        EXPECT_EQ(current.status, c.expectedStatus) << c.name;
        // The stored error is still there, as the check on fresh shows; only the derived state
        // leaves it out.
        if (c.disabled) {
            EXPECT_FALSE(current.state.error) << c.name;
        }
    }
}

TEST(BlockerStateServiceTest, AdvancedIgnoresDiscardedRules) {
    ServiceFixture f;
    ConversionInfo limited = kInfo;
    // The same count that makes the custom blocker limitExceeded in the table above.
    limited.discardedSafariRules = 5;
    f.storage->updateState(SafariBlockerType::advanced, State{limited, std::nullopt});
    EXPECT_EQ(f.state(SafariBlockerType::advanced).status, Status::ok);
}

TEST(BlockerStateServiceTest, AFailedConversionIsRecordedWithUndeterminedCounts) {
    ServiceFixture f;
    testing::ScopedLogCapture capture(LogLevel::debug);
    // The conversion's end is sent without a start; it is recorded all the same, and the counter
    // stays at 0.
    f.run(f.service.onEndConversion(
        SafariConversionResult{SafariBlockerType::general, BlockerConversionError{BlockerConversionError::Kind::cantSave, ""}}));
    EXPECT_TRUE(capture.containsAt(LogLevel::error, "Conversion of general failed: cantSave"));
    const auto current = f.state(SafariBlockerType::general);
    EXPECT_EQ(current.status, Status::converterError);
    EXPECT_EQ(current.state.rulesInfo, ConversionInfo::undetermined());
}

// A run cancelled because a newer one took over failed nothing: the blocker keeps what
// the last finished run gave it, and nothing is logged as an error.
TEST(BlockerStateServiceTest, ACancelledConversionKeepsTheStateAndIsNoError) {
    ServiceFixture f;
    // Gives the cancelled run something to lose: had it recorded an error, the status would be
    // converterError and the counts undetermined.
    f.storage->updateState(SafariBlockerType::general, State{kInfo, std::nullopt});
    testing::ScopedLogCapture capture(LogLevel::debug);
    f.run(f.service.onEndConversion(SafariConversionResult{
        SafariBlockerType::general, BlockerConversionError{BlockerConversionError::Kind::cancelled, ""}}));
    EXPECT_TRUE(capture.contains("Conversion of general failed: cancelled"));
    // The message is the same as for a real failure, so only its level tells the two apart.
    EXPECT_FALSE(capture.containsAt(LogLevel::error, "Conversion of general"));
    const auto current = f.state(SafariBlockerType::general);
    EXPECT_EQ(current.status, Status::ok);
    EXPECT_EQ(current.state.rulesInfo, kInfo);
}

TEST(BlockerStateServiceTest, NothingStoredIsUnknownAndLoggedEachTime) {
    ServiceFixture f;
    testing::ScopedLogCapture capture(LogLevel::warning);
    const auto first = f.state(SafariBlockerType::other);
    f.state(SafariBlockerType::other);
    EXPECT_EQ(first.status, Status::unknown);
    EXPECT_EQ(first.state.rulesInfo, ConversionInfo::undetermined());
    // One warning for each of the two queries: a miss isn't cached, so the second reads the
    // defaults again.
    EXPECT_EQ(capture.texts().size(), 2u);
    EXPECT_TRUE(capture.contains("Empty storage for: other"));
}

TEST(BlockerStateServiceTest, UndecodableBytesAreLoggedAndReplacedByTheNextUpdate) {
    ServiceFixture f;
    // Writes past the storage, directly under the key it uses for this type. The bytes are not
    // valid JSON, so decoding throws.
    f.defaults->set("otherExtensionState", platform::PreferenceData{'{', 'x'});
    testing::ScopedLogCapture capture(LogLevel::error);
    EXPECT_EQ(f.storage->getState(SafariBlockerType::other), std::nullopt);
    EXPECT_TRUE(capture.contains("Error decoding extension state: "));
    f.run(f.service.onEndConversion(success(SafariBlockerType::other)));
    // A new storage proves that the bad bytes in the defaults were overwritten and not just hidden
    // by the cache.
    SafariExtensionStateStorageImpl fresh(f.defaults);
    EXPECT_EQ(fresh.getState(SafariBlockerType::other), (State{kInfo, std::nullopt}));
}

}  // namespace
}  // namespace tessiva::app
