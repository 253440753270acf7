/*
 * Runs the telemetry service against an HTTP server on the loopback interface, with preferences in
 * a temporary directory. The fixture wires a network manager, the store, a manual clock and a
 * dark-mode flag into the service. Tests that send set the consent or leave it out, run a task to
 * its end, then look at the requests received, the log lines and the stored values. The id, cohort
 * and theme tests call their functions directly and need no server.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "app/support/telemetry/TelemetryService.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;

// A loopback telemetry endpoint.
class Endpoint {
public:
    // Gives the same status and body on both paths and records what arrives. The handler runs on
    // the server's threads, hence the lock around requests.
    explicit Endpoint(int status = 200, std::string answer = "{}") {
        auto handler = [this, status, answer](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.emplace_back(req.path, req.body);
            res.status = status;
            res.set_content(answer, "application/json");
        };
        server_.Post("/api/v1/event", handler);
        server_.Post("/api/v1/session_start", handler);
        // The system picks a free port, so endpoints of tests running side by side do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The port is bound before the thread starts, so base() is already right. The constructor
        // then waits until the server runs, so a test cannot send too early and the destructor
        // cannot call stop() before listening has begun.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop() makes listen_after_bind return, which lets join() finish. The thread uses this
    // object, so it has to end before the members go.
    ~Endpoint() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class TelemetryTest : public ::testing::Test {
protected:
    std::unique_ptr<TelemetryServiceImpl> service(const std::string& base) {
        NetworkConfiguration network;
        // Keeps cached responses inside the test's own directory.
        network.cacheDirectory = dir.path() / "cache";
        TelemetryServiceImpl::Dependencies deps;
        deps.network = std::make_shared<NetworkManagerImpl>(network);
        deps.defaults = defaults;
        deps.abTests = abTests;
        deps.clock = clock;
        // Building the client already stores a "telemetryId", whatever the consent; the consent
        // test checks for it at its end.
        deps.client = std::make_shared<Telemetry>(loadOrCreateSyntheticId(*defaults), telemetry::AppType::tessivaMac, "3.0");
        deps.baseURL = [base]() -> std::optional<std::string> { return base; };
        // Reads the flag at the time of the call, so a test may change dark after the service is
        // built.
        deps.isDarkMode = [this] { return dark; };
        return std::make_unique<TelemetryServiceImpl>(std::move(deps));
    }
    // Blocks until the task has finished, so requests and log lines can be checked right
    // afterwards.
    static void run(runtime::Task<void> task) { runtime::blockOn(runtime::poolExecutor(), std::move(task)); }

    testing::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>("prefs", dir.path());
    DeveloperConfig config{std::nullopt};
    // Built from defaults and config, so both have to be declared before it.
    std::shared_ptr<ABTests::StorageImpl> abTests = std::make_shared<ABTests::StorageImpl>(defaults, config);
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    bool dark = false;
};

TEST_F(TelemetryTest, WithoutConsentNothingIsSentOrTouched) {
    Endpoint endpoint;
    defaults->set("abTests", platform::PreferenceData{'{', '}'});
    auto telemetry = service(endpoint.base());
    run(telemetry->startSession());
    run(telemetry->sendEvent(TelemetryEvents::Pageview{"settings", std::nullopt}));
    // Declared after endpoint, so the lock is released before the endpoint's destructor joins its
    // thread; a handler waiting for the lock would otherwise hold up the join.
    std::lock_guard lock(endpoint.mutex);
    EXPECT_TRUE(endpoint.requests.empty());
    EXPECT_EQ(defaults->dataForKey("abTests"), (platform::PreferenceData{'{', '}'}));
    EXPECT_TRUE(defaults->stringForKey("telemetryId"));  // made all the same
}

TEST_F(TelemetryTest, SessionStartAndEventReachTheEndpoint) {
    Endpoint endpoint(200, R"({"experiment_1":"foo-optA"})");
    defaults->set("allowTelemetry", true);
    auto telemetry = service(endpoint.base());
    // eventRequest builds a request without sending it, so this call does not add to the two
    // requests counted below.
    const auto request = telemetry->eventRequest(TelemetryEvents::CustomEvent{"click", "popup", "open", std::nullopt});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.timeout, 5s);
    EXPECT_EQ(request->request.url, endpoint.base() + "/api/v1/event");
    testing::ScopedLogCapture capture(LogLevel::debug);
    run(telemetry->startSession());
    run(telemetry->sendEvent(TelemetryEvents::CustomEvent{"click", "popup", "open", std::nullopt}));
    std::lock_guard lock(endpoint.mutex);
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(endpoint.requests.size(), 2u);
    EXPECT_EQ(endpoint.requests[0].first, "/api/v1/session_start");
    EXPECT_EQ(endpoint.requests[1].first, "/api/v1/event");
    const auto event = nlohmann::json::parse(endpoint.requests[1].second);
    EXPECT_EQ(event.dump().find("\"click\"") != std::string::npos, true);
    // themeOption is unset and dark is false, so the theme follows the light system setting.
    EXPECT_EQ(event["props"]["theme"], "SYSTEM_LIGHT");
    EXPECT_TRUE(capture.contains("Start session with new active experiments: []"));
    EXPECT_TRUE(capture.contains("Telemetry sent"));
    // The answered experiment_1 is not among the active experiments, so the session leaves an
    // empty object and not the assignment.
    EXPECT_EQ(defaults->dataForKey("abTests"), (platform::PreferenceData{'{', '}'}));
}

TEST_F(TelemetryTest, AServerErrorGivesBothLines) {
    Endpoint endpoint(500);
    defaults->set("allowTelemetry", true);
    auto telemetry = service(endpoint.base());
    testing::ScopedLogCapture capture(LogLevel::debug);
    run(telemetry->startSession());
    // One failure leaves two log lines: the HTTP status, then the session start that could not be
    // sent.
    EXPECT_TRUE(capture.contains("Error telemetry request: HTTP status code 500"));
    EXPECT_TRUE(capture.contains("Can't send exp start session request"));
}

TEST_F(TelemetryTest, SyntheticIdsHaveTheirFormAndBadOnesAreReplaced) {
    const std::regex form("^[a-f1-9]{8}$");
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(generateSyntheticId(), form));
    // One value contains a 0, which the form excludes, one is in upper case and one is too short.
    for (const char* bad : {"abcd0123", "ABCDEF12", "abc"}) {
        defaults->set("telemetryId", bad);
        const auto id = loadOrCreateSyntheticId(*defaults);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        // The replacement is also saved, so later launches keep the same id.
        EXPECT_EQ(defaults->stringForKey("telemetryId"), id);
    }
    defaults->set("telemetryId", "abc12def");
    EXPECT_EQ(loadOrCreateSyntheticId(*defaults), "abc12def");
}

TEST_F(TelemetryTest, RetentionCohortTable) {
    auto telemetry = service("http://127.0.0.1:9");
    // No "firstStartDate" is stored yet, and that counts as longtime.
    EXPECT_EQ(telemetry->retentionCohort(), telemetry::RetentionCohort::longtime);
    const double now = std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count();
    // The upper bounds are inclusive: an age of 86400 s is still day1 and 86401 s is week1. The
    // manual clock stands still during the test, so ages on the very edge come out the same on
    // each run.
    const struct {
        double ago;
        telemetry::RetentionCohort cohort;
    } cases[] = {{86400, telemetry::RetentionCohort::day1},
                 {86401, telemetry::RetentionCohort::week1},
                 {7 * 86400, telemetry::RetentionCohort::week1},
                 {7 * 86400 + 1, telemetry::RetentionCohort::month1},
                 {30 * 86400, telemetry::RetentionCohort::month1},
                 {30 * 86400 + 1, telemetry::RetentionCohort::longtime}};
    for (const auto& c : cases) {
        defaults->set("firstStartDate", platform::PreferenceDate{now - c.ago});
        EXPECT_EQ(telemetry->retentionCohort(), c.cohort) << c.ago;
    }
}

TEST_F(TelemetryTest, ThemeFollowsTheOptionOrTheSystem) {
    auto telemetry = service("http://127.0.0.1:9");
    dark = true;
    EXPECT_EQ(telemetry->currentTheme(), telemetry::Theme::systemDark);
    // dark is still true here, so a light result shows that the option overrides the system.
    defaults->set("themeOption", 1);
    EXPECT_EQ(telemetry->currentTheme(), telemetry::Theme::light);
    defaults->set("themeOption", 2);
    EXPECT_EQ(telemetry->currentTheme(), telemetry::Theme::dark);
}

}  // namespace
}  // namespace tessiva::app
