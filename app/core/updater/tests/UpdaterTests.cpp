/*
 * Tests the updater glue from the feed probe up to the posted status events, without a real update
 * framework. The fakes write what the glue asks of them into vectors, and a local HTTP server
 * plays the feed, so a test can compare whole call sequences and count requests. Making a
 * controller starts a feed probe when the feed address parses; tests therefore set the feed and
 * the server's answer first, then wait for the probe. Tests that are not about the probe clear the
 * feed address, which keeps them off the network.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/core/updater/AppUpdater.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// Writes into a vector owned by FakeFramework, so creation and later calls land in one ordered
// log. As it holds only a reference, the framework must outlive the controller.
struct FakeController final : StandardUpdaterController {
    std::vector<std::string>& calls;
    bool windowOpen = false;
    explicit FakeController(std::vector<std::string>& c) : calls(c) {}
    void startUpdater() override { calls.push_back("start"); }
    void setAutomaticallyChecksForUpdates(bool on) override { calls.push_back(on ? "auto on" : "auto off"); }
    void checkForUpdates() override { calls.push_back("user check"); }
    void checkForUpdateInformation() override { calls.push_back("information check"); }
    bool bringUpdateWindowToFront() override {
        if (windowOpen) calls.push_back("window to front");
        // Only a successful raise is logged; with the window closed the call leaves no trace and
        // returns false.
        return windowOpen;
    }
};

struct FakeFramework final : UpdaterFramework {
    std::vector<std::string> calls;
    // Not owning: the pointer is valid only while the glue keeps the controller it was given.
    FakeController* controller = nullptr;
    // Kept weak, as the interface promises, so the fake does not prolong the delegate's life.
    std::weak_ptr<UpdaterDelegate> delegate;
    std::unique_ptr<StandardUpdaterController> makeStandardController(bool starting,
                                                                      std::weak_ptr<UpdaterDelegate> d) override {
        // The flag is only recorded and nothing is started here, so a "start" entry can come only
        // from an explicit startUpdater call.
        calls.push_back(starting ? "create starting" : "create");
        delegate = std::move(d);
        auto made = std::make_unique<FakeController>(calls);
        controller = made.get();
        return made;
    }
};

struct FakeBus final : EventBus {
    std::vector<std::pair<AppEvent, bool>> posts;
    void post(AppEvent event, std::optional<std::any> payload) override {
        // An event without a payload is recorded as false, the same as a false payload. A payload
        // of another type than bool makes any_cast throw.
        posts.emplace_back(event, payload ? std::any_cast<bool>(*payload) : false);
    }
};

struct FakeWindows final : OpenWindowRegistry {
    std::vector<std::string> calls;
    void windowWillBeVisible(const void*) override { calls.push_back("visible"); }
    void removeWindow(const void*) override { calls.push_back("removed"); }
};

// A feed server whose answer is chosen per test; it can hold requests until released.
class FeedServer {
public:
    FeedServer() {
        server_.Get("/feed.xml", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait, so a request that is being held already shows in hits().
            ++hits_;
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !holding_; });
            res.status = status_;
            res.set_content("<rss/>", "application/xml");
        });
        // The port is bound before the thread starts, so port_ is fixed by the time the
        // constructor returns and feed() can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FeedServer() {
        // A handler still waiting would block the server's shutdown, so requests are released
        // first; then the server stops, which lets the listening thread return and be joined.
        release();
        server_.stop();
        thread_.join();
    }
    std::string feed() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.xml"; }
    // The same address with only the host replaced: the glue is expected to keep the port and path
    // when it switches.
    std::string fallbackFeed() const { return "http://fallback.invalid:" + std::to_string(port_) + "/feed.xml"; }
    // Not guarded by the mutex, so it has to be called before a request can arrive, that is,
    // before the controller is made.
    void answer(int status) { status_ = status; }
    void hold() {
        std::lock_guard guard(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard guard(mutex_);
            holding_ = false;
        }
        // Notified after the lock is dropped, so a woken handler can take the mutex straight away.
        released_.notify_all();
    }
    int hits() const { return hits_.load(); }

private:
    httplib::Server server_;
    std::atomic<int> hits_{0};
    int status_ = 200;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int port_ = 0;
    std::thread thread_;
};

class UpdaterTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>(
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path() / "prefs"));
    std::shared_ptr<FakeFramework> framework = std::make_shared<FakeFramework>();
    FeedServer server;
    // Its initializer calls server.feed(), so it must stay declared after the server. Tests reset
    // or replace it before they make a controller.
    std::optional<std::string> feedLocation = server.feed();

    UpdaterControllerImpl::Dependencies dependencies() {
        // The closure reads feedLocation at each call rather than copying it, so it needs the
        // fixture to be alive as long as the controller can ask for the feed.
        UpdateFeedSettings feed{[this] { return feedLocation; }, "fallback.invalid"};
        auto cache = dir.path() / "cache";
        // The cache path is captured by value and lies inside the temporary directory, so
        // responses cached by one test do not reach another.
        return {framework, settings, feed, [cache] {
                    NetworkConfiguration configuration;
                    configuration.cacheDirectory = cache;
                    return std::make_shared<NetworkManagerImpl>(configuration);
                }};
    }
    std::shared_ptr<UpdaterControllerImpl> controller(UpdaterControllerImpl::Callbacks callbacks = {}) {
        return UpdaterControllerImpl::make(std::move(callbacks), dependencies());
    }
};

TEST_F(UpdaterTest, CreationStartsTheFrameworkAndProbesAReachableFeed) {
    auto c = controller();
    c->waitForProbe();
    // Both entries are expected: the controller is created with the starting flag set and is then
    // started explicitly as well.
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"create starting", "start"}));
    EXPECT_EQ(server.hits(), 1);
    EXPECT_FALSE(c->feedProbeInFlight());
    EXPECT_EQ(c->feedURLString(), server.feed());
}

TEST_F(UpdaterTest, NotModifiedCountsAsUnreachableAndSwitchesToTheFallbackHost) {
    // With 304 the server does answer, yet the glue must treat the feed as unreachable and swap
    // its host for the fallback.
    server.answer(304);
    auto c = controller();
    c->waitForProbe();
    EXPECT_EQ(c->appcastFeedUrl(), server.fallbackFeed());
}

TEST_F(UpdaterTest, TransportErrorSwitchesToTheFallbackHostAndIsLogged) {
    // The capture has to be in place before the controller exists, because the probe that logs the
    // error starts with it.
    testing::ScopedLogCapture capture;
    // The test relies on nothing listening on port 1 of the local machine, so the connection
    // fails. Port 1 must survive in the fallback address.
    feedLocation = "http://127.0.0.1:1/feed.xml";
    auto c = controller();
    c->waitForProbe();
    EXPECT_EQ(c->appcastFeedUrl(), "http://fallback.invalid:1/feed.xml");
    EXPECT_TRUE(capture.contains("Checking appcast url error: "));
}

TEST_F(UpdaterTest, ProbesRequestedBackToBackSendOneRequest) {
    // Held before creation, so the first probe cannot finish before the second one is requested;
    // otherwise two requests could be sent one after the other.
    server.hold();
    auto c = controller();
    EXPECT_TRUE(c->mayCheckForUpdates());  // asks for a second probe while the first runs
    EXPECT_TRUE(c->feedProbeInFlight());
    server.release();
    c->waitForProbe();
    EXPECT_EQ(server.hits(), 1);
}

TEST_F(UpdaterTest, MissingOrUnparsableFeedMeansNoProbe) {
    for (std::optional<std::string> feed : {std::optional<std::string>(), std::optional<std::string>("not a url")}) {
        feedLocation = feed;
        auto c = controller();
        // No wait is needed: without a usable address no probe is started, and the address is
        // handed back as it was, whether missing or unparsable.
        EXPECT_FALSE(c->feedProbeInFlight());
        EXPECT_EQ(c->appcastFeedUrl(), feed);
    }
    EXPECT_EQ(server.hits(), 0);
}

TEST_F(UpdaterTest, ChannelsFollowTheSetting) {
    feedLocation.reset();
    auto c = controller();
    // An empty channel reads back as "release", which needs no extra channel and so gives an empty
    // set.
    settings->setUpdateChannel("");
    EXPECT_TRUE(c->allowedChannels().empty());
    EXPECT_EQ(settings->updateChannel(), "release");
    settings->setUpdateChannel("beta");
    EXPECT_EQ(c->allowedChannels(), (std::set<std::string>{"beta"}));
    settings->setUpdateChannel("nightly");
    // Nightly includes beta as well, while beta alone does not include nightly. A name the glue
    // does not know, such as "weekly" below, gives the empty set, like release.
    EXPECT_EQ(c->allowedChannels(), (std::set<std::string>{"nightly", "beta"}));
    settings->setUpdateChannel("weekly");
    EXPECT_TRUE(c->allowedChannels().empty());
}

TEST_F(UpdaterTest, UserCheckBringsAnOpenWindowForwardInsteadOfChecking) {
    feedLocation.reset();
    auto c = controller();
    // Drops the entries made during creation, so the comparison below covers only the three
    // checks.
    framework->calls.clear();
    c->checkForUpdates(false);
    framework->controller->windowOpen = true;
    c->checkForUpdates(false);
    // With true the information check goes ahead although the window is still open; only a user
    // check is replaced by raising the window.
    c->checkForUpdates(true);
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"user check", "window to front", "information check"}));
}

// One row of the classification table: the error of a finished cycle, whether it counts as a
// cancelled check, and the level of its log line. The level is compared only for platform errors,
// so in the other rows its value has no effect.
struct Classification {
    std::optional<UpdateCycleError> error;
    bool counts;
    LogLevel level;  // of the logged line, when counts or the code is known
};

class ClassificationTest : public ::testing::TestWithParam<Classification> {};

TEST_P(ClassificationTest, ClassifiesAndLogs) {
    const auto& c = GetParam();
    // Installed before the call under test, since countsAsCancel itself writes the log line.
    testing::ScopedLogCapture capture;
    EXPECT_EQ(UpdaterControllerImpl::countsAsCancel(c.error), c.counts);
    const auto records = capture.handler().records();
    if (!c.error || !c.error->isPlatformError) {
        EXPECT_TRUE(records.empty());
    } else {
        // Stops the test when the count is wrong, so that records[0] below is not read from an
        // empty list.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.level);
    }
}

UpdateCycleError frameworkError(long code) { return {true, kUpdaterErrorDomain, code, "code " + std::to_string(code)}; }

// The rows cover a missing error, an error without a domain, a foreign domain and framework codes.
// A foreign domain counts as cancelled and logs an error. Codes 1001 and 4008 do not count and log
// at debug level, while 4007 and updaterUnavailable count at info level. The remaining codes count
// too, as warnings or errors.
INSTANTIATE_TEST_SUITE_P(
    Codes, ClassificationTest,
    ::testing::Values(Classification{std::nullopt, false, LogLevel::info},
                      Classification{UpdateCycleError{false, "", 0, "not an error object"}, false, LogLevel::info},
                      Classification{UpdateCycleError{true, "NSPOSIXErrorDomain", 2, "posix"}, true, LogLevel::error},
                      Classification{frameworkError(1000), true, LogLevel::warning},
                      Classification{frameworkError(4006), true, LogLevel::warning},
                      Classification{frameworkError(1001), false, LogLevel::debug},
                      Classification{frameworkError(4007), true, LogLevel::info},
                      Classification{frameworkError(updater_error::updaterUnavailable), true, LogLevel::info},
                      Classification{frameworkError(4008), false, LogLevel::debug},
                      Classification{frameworkError(1004), true, LogLevel::error},
                      Classification{frameworkError(4003), true, LogLevel::error}));

TEST_F(UpdaterTest, AppUpdaterTurnsReportsIntoStatusEvents) {
    feedLocation.reset();
    auto bus = std::make_shared<FakeBus>();
    auto windows = std::make_shared<FakeWindows>();
    auto updater = AppUpdaterImpl::make(bus, windows, [this](UpdaterControllerImpl::Callbacks callbacks) {
        return UpdaterControllerImpl::make(std::move(callbacks), dependencies());
    });
    EXPECT_EQ(framework->calls.back(), "auto on");
    // This strong reference keeps the delegate alive past updater.reset(), so the last report
    // below reaches a live object whose callbacks have lost their target.
    auto delegate = framework->delegate.lock();
    ASSERT_TRUE(delegate);
    delegate->willShowUpdate();
    delegate->didFindValidUpdate("2.1.0");
    EXPECT_EQ(updater->availableVersion(), "2.1.0");
    delegate->didNotFindUpdate();
    // Finding no update posts false but leaves the version found earlier in place.
    EXPECT_EQ(updater->availableVersion(), "2.1.0");
    delegate->didFinishUpdateCycle(UpdateCheckKind::userInitiatedUpdates, frameworkError(1001));
    delegate->didFinishUpdateCycle(UpdateCheckKind::userInitiatedUpdates, frameworkError(4007));
    using P = std::pair<AppEvent, bool>;
    // The found update gives true and the missing one false. Of the two finished cycles only 4007
    // counts as cancelled and adds the last false; 1001 adds nothing.
    EXPECT_EQ(bus->posts, (std::vector<P>{P{AppEvent::appVersionStatusResolved, true},
                                          P{AppEvent::appVersionStatusResolved, false},
                                          P{AppEvent::appVersionStatusResolved, false}}));
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"visible", "removed"}));
    // Once the updater is gone the callbacks do nothing.
    updater.reset();
    delegate->didFindValidUpdate("3.0");
    // Still three posts, so the report for 3.0 was dropped.
    EXPECT_EQ(bus->posts.size(), 3u);
}

TEST_F(UpdaterTest, WithoutAnUpdaterAUserCheckEndsAsCancelled) {
    feedLocation.reset();
    auto bus = std::make_shared<FakeBus>();
    auto deps = dependencies();
    deps.framework = std::make_shared<NoUpdaterFramework>();
    auto updater = AppUpdaterImpl::make(bus, nullptr, [&](UpdaterControllerImpl::Callbacks callbacks) {
        return UpdaterControllerImpl::make(std::move(callbacks), deps);
    });
    // NoUpdaterFramework reports inside this call, so the post can be checked at once. Its error
    // counts as cancelled, hence a single false. The window registry is null here.
    updater->updaterController()->checkForUpdates(false);
    ASSERT_EQ(bus->posts.size(), 1u);
    EXPECT_FALSE(bus->posts[0].second);
}

// User, password, port, path and query must survive the swap. A bracketed IPv6 host is replaced
// together with its brackets, and text without a host gives no result.
TEST(ReplacingHostTest, OnlyTheHostChanges) {
    EXPECT_EQ(replacingHost("https://a.example/x/feed.xml?c=1", "b.example"), "https://b.example/x/feed.xml?c=1");
    EXPECT_EQ(replacingHost("https://u:p@a.example:8443/feed", "b.example"), "https://u:p@b.example:8443/feed");
    EXPECT_EQ(replacingHost("https://[::1]:80/f", "b.example"), "https://b.example:80/f");
    EXPECT_FALSE(replacingHost("feed.xml", "b.example"));
}

}  // namespace
}  // namespace tessiva::app
