/*
 * Tests the crash-reporting layer from the log adapter and the event helpers up to a real send to
 * a loopback service. The integration fixture replaces the clock, the main queue, the log store
 * and the temporary folder, so delays pass only when a test moves the clock. Several tests call
 * beforeSend directly, as the client would, to see the decision without any network; the last one
 * goes the whole way from a file in the report folder to the request body.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/support/crash/CrashReportUtilities.h"
#include "platform/runtime/ManualClock.h"
#include "shared/strings/Sha1.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "app/support/crash/tests/LoopbackCrashService.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;

TEST(CrashReportLogOutputTest, LevelPartsMapOntoTheProductsLevels) {
    struct Case {
        const char* line;
        LogLevel level;
        const char* text;
    };
    // The last two cases cover the fallback: an unknown level or a line with no brackets is kept
    // whole at info level.
    const Case cases[] = {
        {"[Crash] [debug] a", LogLevel::debug, "a"},     {"[Crash] [warning] b", LogLevel::warning, "b"},
        {"[Crash] [info] c", LogLevel::info, "c"},       {"[Crash] [error] d", LogLevel::error, "d"},
        {"[Crash] [fatal] e", LogLevel::error, "e"},     {"[Crash] [trace] f", LogLevel::info, "[Crash] [trace] f"},
        {"no brackets at all", LogLevel::info, "no brackets at all"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count below sees just that case's record.
        testing::ScopedLogCapture capture(LogLevel::verbose);
        CrashReportLogOutput().log(c.line);
        const auto records = capture.handler().records();
        ASSERT_EQ(records.size(), 1u) << c.line;
        EXPECT_EQ(records[0].level, c.level) << c.line;
        EXPECT_NE(records[0].text.find(c.text), std::string::npos) << records[0].text;
    }
}

TEST(CrashEventOperationsTest, CommentAndEmailHash) {
    CrashEvent event;
    event.eventId = "0123";
    // An empty component tag counts as no component, unlike in beforeSend, where it forms its own
    // key.
    event.tags = std::map<std::string, std::string>{{"component", ""}};
    EXPECT_FALSE(isComponentCrash(event));
    setComment(event, "it broke", "");
    EXPECT_EQ(event.tag("email_hash"), "none");
    // The second call must replace both values of the first, not add to them.
    setComment(event, "again", "me@example.org");
    EXPECT_EQ(event.tag("email_hash"), sha1("me@example.org"));
    EXPECT_EQ(event.extra->at("Comment"), "again");
    addTags(event, {{"component", "ext"}});
    EXPECT_TRUE(isComponentCrash(event));
    const auto bytes = jsonData(event);
    ASSERT_TRUE(bytes);
    const auto back = eventFrom(*bytes);
    ASSERT_TRUE(back);
    // The serialised forms are compared, so a field lost on the way out or back shows up as a
    // difference.
    EXPECT_EQ(back->serialize(), event.serialize());
    // Valid JSON whose tags are not an object: decoding must give nothing rather than throw.
    EXPECT_FALSE(eventFrom("{\"tags\":1}"));
}

// Writes what the fake log store was asked for and the files it was given.
class FakeLogStore final : public LogManagerProtocol {
public:
    std::vector<std::string> saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                      const LogSavingOpts& opts) override {
        std::lock_guard lock(mutex);
        names = selecting.names;
        seen = opts;
        std::vector<std::string> paths;
        for (const auto& [name, content] : files) {
            testing::writeFile(std::filesystem::path(folder) / (name + ".log"), content);
            paths.push_back((std::filesystem::path(folder) / (name + ".log")).string());
        }
        // Thrown after the files are written, so the caller faces a failure with a folder that is
        // not empty.
        if (fail) throw std::runtime_error("disk gone");
        return paths;
    }
    // Guards the recorded request, as the client may reach the store from a thread other than the
    // test's.
    std::mutex mutex;
    std::vector<std::string> names;
    LogSavingOpts seen;
    std::map<std::string, std::string> files;
    bool fail = false;
};

class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two lines exercise both cleanings: the leading separator character and the sensitive
        // cookie value.
        store->files = {{"com.brakvel.safari.Brakvel", "\x1erecord one\nCookie: session=abc\n"}};
        // The values follow the field order of Environment: clock, main queue, log store,
        // temporary folder.
        CrashReportUtilities::setEnvironment({clock, [](std::function<void()> work) { work(); }, store,
                                              temp.path().string()});
    }
    void TearDown() override {
        // Must come first: work still under way in the client could otherwise switch to the
        // default environment in the middle of a test's run.
        crash::CrashClient::waitUntilIdle();
        CrashReportUtilities::setEnvironment({});
    }

    // Starts the main application's layer with `decide` as the question; waits for the
    // first send-all to end.
    void startApp(std::function<bool(CrashEvent&)> decide, std::optional<CrashServiceSettings> service = {}) {
        std::promise<void> done;
        CrashReportUtilities::AppStart start;
        start.service = std::move(service);
        start.subsystems = {"com.brakvel.safari.Brakvel", "com.brakvel.safari.Brakvel.Extension"};
        start.cachesPath = cache.path().string();
        start.productId = "APPID";
        // Captures the local promise by reference, which holds because this method does not return
        // until the completion has run.
        start.completion = [&] { done.set_value(); };
        start.shouldSend = std::move(decide);
        CrashReportUtilities::startForApp(std::move(start));
        // The first run is scheduled with no delay but still waits for the manual clock; without
        // this step the wait below would not end.
        clock->runDue();
        done.get_future().get();
    }

    // Makes an event with an id taken from its whole seconds, so 5 gives "e5". Without a component
    // the tags stay unset, which differs from an empty component.
    static CrashEvent event(double time, std::optional<std::string> component) {
        CrashEvent e;
        e.eventId = "e" + std::to_string(static_cast<long long>(time));
        e.timestamp = time;
        if (component) e.tags = std::map<std::string, std::string>{{"component", *component}};
        return e;
    }

    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<FakeLogStore> store = std::make_shared<FakeLogStore>();
    testing::TempDir cache, temp;
};

// Walks one remembered yes along its time limit, then shows that a no is not remembered in the
// same way.
TEST_F(IntegrationTest, ASendIsReusedPerComponentWithinSixHours) {
    int asked = 0;
    bool answer = true;
    startApp([&](CrashEvent&) {
        ++asked;
        return answer;
    });
    const double t = 1'700'000'000;
    EXPECT_TRUE(CrashReportUtilities::beforeSend(event(t, std::nullopt)));
    EXPECT_TRUE(CrashReportUtilities::beforeSend(event(t + 21600, std::nullopt)));   // reused
    EXPECT_TRUE(CrashReportUtilities::beforeSend(event(t - 50, std::nullopt)));      // older: reused
    EXPECT_EQ(asked, 1);
    // One second past the limit counted from t. The reuse at t + 21600 did not move the date, or
    // this event would be reused as well.
    EXPECT_TRUE(CrashReportUtilities::beforeSend(event(t + 21601, std::nullopt)));   // asked again
    EXPECT_EQ(asked, 2);
    answer = false;
    EXPECT_FALSE(CrashReportUtilities::beforeSend(event(t, "")));  // the empty name is its own component
    EXPECT_FALSE(CrashReportUtilities::beforeSend(event(t, "")));  // declined: asked again
    // Two questions for the main component and one for each of the two declined events.
    EXPECT_EQ(asked, 4);
    const auto decisions = CrashReportUtilities::lastDecisions();
    EXPECT_TRUE(decisions.at("app.main").shouldSend);
    EXPECT_FALSE(decisions.at("").shouldSend);
}

TEST_F(IntegrationTest, ASentEventCarriesTheUserAndTheCleanedLog) {
    startApp([](CrashEvent&) { return true; });
    const double t = 1'700'000'000;
    const auto sent = CrashReportUtilities::beforeSend(event(t, "ext"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->userId, "APPID");
    EXPECT_EQ(sent->extra->at("com.brakvel.safari.Brakvel"),
              nlohmann::json::array({"record one", "Cookie: stripped"}));
    std::lock_guard lock(store->mutex);
    // Three seconds after the event, the margin beforeSend adds so that lines written just after
    // the crash are included.
    const auto end = LogDate(std::chrono::seconds(1'700'000'003));
    EXPECT_EQ(store->seen.endDate, end);
    EXPECT_EQ(store->seen.startDate, end - std::chrono::minutes(30));
    EXPECT_EQ(store->seen.maxSize, 10240);
    EXPECT_EQ(store->names.size(), 2u);
}

TEST_F(IntegrationTest, WithoutADecisionEveryEventIsDropped) {
    // An empty function is a valid start; beforeSend treats it as a no.
    startApp(nullptr);
    EXPECT_FALSE(CrashReportUtilities::beforeSend(event(1, std::nullopt)));
}

TEST_F(IntegrationTest, AFailingLogStoreCostsOnlyTheLog) {
    store->fail = true;
    startApp([](CrashEvent&) { return true; });
    // Installed after the start, so it records only what the call below logs.
    testing::ScopedLogCapture capture;
    const auto sent = CrashReportUtilities::beforeSend(event(5, std::nullopt));
    ASSERT_TRUE(sent);
    // The event may have no extra data at all, so that is checked before looking for the key.
    EXPECT_FALSE(sent->extra && sent->extra->contains("com.brakvel.safari.Brakvel"));
    EXPECT_TRUE(capture.contains("Collecting the application logs for the crash report failed: disk gone"));
}

using Service = testing::LoopbackCrashService;

// Removes the watched folder and makes it again, so the monitor has to find it anew before a
// report can be noticed.
TEST_F(IntegrationTest, AReportFolderMadeAfterStartIsSentOneSecondAfterItFills) {
    Service service;
    const auto folder = std::filesystem::path(CrashReportUtilities::reportsFolderPath(cache.path().string()));
    startApp([](CrashEvent&) { return true; }, service.settings());
    std::filesystem::remove_all(folder);
    // The startup run is finished, so a pending task seen later can only come from the monitor.
    ASSERT_EQ(clock->pendingCount(), 0u);

    std::filesystem::create_directories(folder);
    // The monitor arms the new folder on its own thread: drop reports in until it has
    // seen one (each appears whole, renamed in).
    int dropped = 0;
    testing::eventually([&] {
        if (clock->pendingCount() >= 1) return true;
        const std::string name = "r" + std::to_string(++dropped) + ".json";
        // Written beside the report folder and moved in, which on one file system is a single
        // step; a half-written report is not visible there.
        testing::writeFile(cache.path() / name, R"({"event_id":"abc","timestamp":1700000000})");
        std::filesystem::rename(cache.path() / name, folder / name);
        return false;
    });
    // Stops one millisecond short of the monitor's delay of one second: nothing may have been sent
    // yet.
    clock->advance(999ms);
    EXPECT_EQ(service.count(), 0u);
    clock->advance(1ms);
    // The clock only starts the run. The request itself takes real time, hence the wait.
    testing::eventually([&] { return service.count() >= 1; });
    std::lock_guard lock(service.mutex);
    // beforeSend sets the user id, so finding it in the request shows that the report passed
    // through the decision.
    EXPECT_EQ(nlohmann::json::parse(service.bodies[0])["user"]["id"], "APPID");
}

}  // namespace
}  // namespace tessiva::app
