// The login-item service on a manual clock, over a scripted manager, and the manager
// over a scripted login-item facility.
#include <gtest/gtest.h>

#include <deque>

#include "app/loginitem/LoginItemService.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using Status = LoginItemManagerRegisterStatus;

// Answers with whatever status the test has set and counts the registering checks alone; reading
// helperStatus() does not change the count. The fields are atomic because the test thread sets and
// reads them while the ticks run on the queue.
class ScriptedManager final : public LoginItemManager {
public:
    Status helperStatus() override { return status; }
    Status modernCheckAndRegisterHelper() override {
        ++checks;
        return status;
    }
    Status modernRegisterHelperItem() override { return status; }
    Status legacyHelperStatus() override { return status; }

    std::atomic<Status> status{Status::requiresApproval};
    std::atomic<int> checks{0};
};

class Delegate final : public LoginItemServiceDelegate {
public:
    void registrationSuccessful() override { ++calls; }
    std::atomic<int> calls{0};
};

class LoginItemServiceTest : public ::testing::Test {
protected:
    // The logger is shared by the whole process, so its handlers are kept here and put back by the
    // destructor. The default member initializers have run by now, so log_, service_ and delegate_
    // already exist.
    LoginItemServiceTest() {
        previous_ = Logger::shared().handlers();
        Logger::shared().setHandlers({log_});
        service_->setDelegate(delegate_);
    }
    // There may have been no handler list to keep; an empty one is installed then, so that the
    // logger lets go of this test's capture.
    ~LoginItemServiceTest() override { Logger::shared().setHandlers(previous_ ? *previous_ : LogHandlers{}); }

    // Moves the clock and waits for the tick it caused to end.
    void tick() {
        clock_->advance(LoginItemServiceImpl::kRetryInterval);
        // The empty job queues behind the tick, so its return shows that the tick has finished and
        // the counters can be read.
        queue_->sync([] {});
    }

    std::shared_ptr<testing::CapturingLogHandler> log_ = std::make_shared<testing::CapturingLogHandler>();
    std::shared_ptr<const LogHandlers> previous_;
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    // The queue gets the manual clock, so the retry timer moves only when a test advances that
    // clock; no test waits for real seconds.
    std::shared_ptr<runtime::SerialQueue> queue_ = std::make_shared<runtime::SerialQueue>("LoginItemTests", clock_);
    std::shared_ptr<ScriptedManager> manager_ = std::make_shared<ScriptedManager>();
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    // Declared after the manager and the queue because members are initialized in declaration
    // order and create() is given both.
    std::shared_ptr<LoginItemServiceImpl> service_ = LoginItemServiceImpl::create(manager_, queue_);
};

// Counts log entries that contain the fragment, not occurrences: an entry with the fragment twice
// adds one.
size_t count(const testing::CapturingLogHandler& log, const std::string& fragment) {
    size_t found = 0;
    for (const auto& text : log.texts()) found += text.find(fragment) != std::string::npos;
    return found;
}

TEST_F(LoginItemServiceTest, AnEnabledItemIsInPlaceAtOnce) {
    manager_->status = Status::enabled;
    EXPECT_TRUE(service_->registerLoginItem());
    EXPECT_FALSE(service_->isRetrying());
    // No timer was left on the clock, which confirms from outside the service what isRetrying()
    // says.
    EXPECT_EQ(clock_->pendingCount(), 0u);
}

TEST_F(LoginItemServiceTest, WaitsForApprovalCheckingEveryTwoSecondsThenTellsTheDelegateOnce) {
    EXPECT_FALSE(service_->registerLoginItem());
    EXPECT_EQ(manager_->checks, 1);
    // One millisecond short of the interval, so no tick is due. The following tick() calls bring
    // the clock to 3999 and 5999 ms, passing the ticks at 2000 and 4000 ms; with the check made by
    // the registration that gives 3.
    clock_->advance(std::chrono::milliseconds(1999));
    queue_->sync([] {});
    EXPECT_EQ(manager_->checks, 1);
    tick();
    tick();
    EXPECT_EQ(manager_->checks, 3);
    EXPECT_EQ(delegate_->calls, 0);

    manager_->status = Status::enabled;
    tick();
    EXPECT_EQ(delegate_->calls, 1);
    EXPECT_FALSE(service_->isRetrying());
    // The clock passes another interval with the timer gone: the checks stay at 4, which are the
    // registration and three ticks, and the delegate is not told again.
    tick();
    EXPECT_EQ(manager_->checks, 4);
    EXPECT_EQ(delegate_->calls, 1);
    EXPECT_EQ(count(*log_, "Setup timer to check the availability of LoginItem"), 1u);
    // The unchanged status was reported once, not at every tick.
    EXPECT_EQ(count(*log_, "The login item is not in place yet: requiresApproval"), 1u);
}

TEST_F(LoginItemServiceTest, ASecondFailingCallStartsNoSecondTimer) {
    EXPECT_FALSE(service_->registerLoginItem());
    EXPECT_FALSE(service_->registerLoginItem());
    // Both calls check with the manager, as a repeated call is a real attempt. The single tick
    // below then adds one check, where two timers would have added two.
    EXPECT_EQ(manager_->checks, 2);
    tick();
    EXPECT_EQ(manager_->checks, 3);
    EXPECT_EQ(count(*log_, "Setup timer to check the availability of LoginItem"), 1u);
}

// Gives the parameterized tests readable names. The table is indexed by the enumerator's number,
// so its order has to follow the enumeration; a new status needs an entry here before it is used
// as a parameter.
std::string statusCaseName(Status status) {
    static const char* const names[] = {"Unexpected", "NotRegistered", "Enabled", "RequiresApproval", "NotFound"};
    return names[static_cast<int>(status)];
}

class FailedRegistration : public LoginItemServiceTest, public ::testing::WithParamInterface<Status> {};

// Only an enabled item counts; any other outcome keeps checking.
TEST_P(FailedRegistration, KeepsTheTimerRunning) {
    manager_->status = GetParam();
    EXPECT_FALSE(service_->registerLoginItem());
    tick();
    EXPECT_TRUE(service_->isRetrying());
    // One check from the registration and one from the tick: the tick did not end the timer, and
    // the delegate heard nothing.
    EXPECT_EQ(manager_->checks, 2);
    EXPECT_EQ(delegate_->calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedRegistration,
                         ::testing::Values(Status::notRegistered, Status::notFound, Status::unexpected,
                                           Status::requiresApproval),
                         [](const auto& info) { return statusCaseName(info.param); });

// The login-item facility, scripted.
class ScriptedFacility final : public platform::LoginItemService {
public:
    // Hands out the scripted statuses in order and then repeats the last one. With {0, 1} the
    // reads give 0, 1, 1 and so on; with an empty script they give current, which starts at 0.
    int status() override { return statuses.empty() ? current : next(); }
    std::error_code registerItem() override {
        calls.push_back("register");
        return registerError;
    }
    std::error_code unregisterItem() override {
        calls.push_back("unregister");
        return unregisterError;
    }
    int next() {
        current = statuses.front();
        statuses.pop_front();
        return current;
    }

    int current = 0;
    std::deque<int> statuses;
    std::error_code registerError;
    std::error_code unregisterError;
    std::vector<std::string> calls;
};

// One scripted run of the manager's check: the raw statuses the facility reports, the status
// expected back, the facility calls expected in order, and a fragment that has to appear in the
// log.
struct CheckCase {
    const char* name;
    std::deque<int> statuses;  // before and after the registration
    Status result;
    std::vector<std::string> calls;
    const char* logged;
    // GoogleTest finds this function by argument lookup and prints the case name in failures
    // instead of the bytes of the struct.
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class ManagerCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ManagerCheck, RegistersAgainUnlessApprovalIsPendingOrTheStatusUnknown) {
    testing::CapturingLogHandler log;
    // The handler lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // logger must drop this pointer before the function returns, which the restore at the end
    // does.
    auto capture = std::shared_ptr<testing::CapturingLogHandler>(&log, [](auto*) {});
    const auto previous = Logger::shared().handlers();
    const auto previousLevel = Logger::shared().logLevel();
    Logger::shared().setHandlers({capture});
    // Lowered so that informational messages are captured too, whatever level was set before.
    Logger::shared().setLogLevel(LogLevel::verbose);

    auto facility = std::make_shared<ScriptedFacility>();
    facility->statuses = GetParam().statuses;
    // Unregistering fails in every case here. The cases that expect kReRegistered thus also show
    // that the manager goes on to register after that failure.
    facility->unregisterError = std::make_error_code(std::errc::no_such_file_or_directory);
    XdgAutostartLoginItemManager manager(facility);
    // The result follows the status read after the registration, not the registration's error
    // code: in the NotFound case registerItem() reports no error, yet the second 3 still gives
    // notFound.
    EXPECT_EQ(manager.modernCheckAndRegisterHelper(), GetParam().result);
    EXPECT_EQ(facility->calls, GetParam().calls);
    EXPECT_TRUE(log.contains(GetParam().logged)) << GetParam().logged;

    // Expectations that do not abort the test are used above, so a failed check still reaches this
    // restore.
    Logger::shared().setHandlers(previous ? *previous : LogHandlers{});
    Logger::shared().setLogLevel(previousLevel);
}

// The order matters: the old registration is removed before the new one is made, and the recorded
// calls are compared as a sequence.
const std::vector<std::string> kReRegistered{"unregister", "register"};

// The scripts with one status are those where the manager stops without touching the registration:
// 2 waits for approval and 7 is unknown. Those with two cover the read before and the read after
// registering again. UnregisterFails repeats the input of Enabled to check the other message it
// logs.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ManagerCheck,
    ::testing::Values(CheckCase{"NotRegistered", {0, 1}, Status::enabled, kReRegistered, "Helper not registered"},
                      CheckCase{"Enabled", {1, 1}, Status::enabled, kReRegistered, "Helper status: enabled"},
                      CheckCase{"RequiresApproval", {2}, Status::requiresApproval, {}, "Helper requires approval"},
                      CheckCase{"NotFound", {3, 3}, Status::notFound, kReRegistered, "Helper not registered"},
                      CheckCase{"Unknown", {7}, Status::unexpected, {}, "Unexpected status for loginItem: unknown(7)"},
                      CheckCase{"UnregisterFails", {1, 1}, Status::enabled, kReRegistered,
                                "Can't unregister helper: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::app
