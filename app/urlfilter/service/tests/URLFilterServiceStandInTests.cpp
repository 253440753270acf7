// The service over the Linux stand-in and a real provider program: what the user meets
// when the filter is switched off in the file system or its program dies.
#include <gtest/gtest.h>
#include <signal.h>

#include "app/urlfilter/service/tests/ServiceHarness.h"
#include "platform/urlfiltermanager/tests/StandInHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using tessiva::platform::URLFilterManagerStatus;
using tessiva::platform::test_support::StandIn;

namespace {

// A stand-in whose provider runs, under a started service the user wants it from.
struct Running {
    StandIn standIn;
    std::unique_ptr<ServiceHarness> h;

    Running() {
        standIn.open();
        h = std::make_unique<ServiceHarness>(standIn.manager);
        h->setIntent(true);
        h->setProtection(true);
        h->run(h->service->start());
        h->run(h->service->setEnabledByUser(true));
        standIn.waitForStatus(URLFilterManagerStatus::running);
        h->capture.waitFor("URLFilter status changed: running");
    }
    ~Running() {
        h.reset();
        standIn.manager.reset();
    }
};

}  // namespace

TEST(URLFilterServiceOnTheStandIn, DeletingTheConfigurationFileClearsTheIntent) {
    Running r;
    ASSERT_EQ(r.h->intentItem(), "true");
    const int posted = r.h->events.count(AppEvent::urlFilterConfigurationChanged);
    std::filesystem::remove(r.standIn.manager->configurationFile().path());
    r.h->events.waitFor(AppEvent::urlFilterConfigurationChanged, posted + 1);
    EXPECT_TRUE(r.h->logged("URLFilter configuration removed from system settings"));
    EXPECT_EQ(r.h->intentItem(), "false");
    r.standIn.waitForStatus(URLFilterManagerStatus::invalid);
    EXPECT_EQ(r.standIn.journalLines().back(), R"({"id":3,"call":"stop","reason":10})");
}

TEST(URLFilterServiceOnTheStandIn, AKilledProviderIsDisabledFiveSecondsLater) {
    Running r;
    const auto timers = r.h->clock->scheduledCount();
    ASSERT_EQ(::kill(r.standIn.providerPid(), SIGKILL), 0);
    r.h->capture.waitFor("URLFilter fail-safe disable scheduled: status=stopped, disconnectError=internalError");
    r.h->clock->waitForScheduled(timers + 1);
    r.h->clock->advance(std::chrono::seconds(5));
    r.h->capture.waitFor("URLFilter fail-safe disabled");
    const auto stored = r.standIn.manager->configurationFile().read();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->enabled);
    EXPECT_EQ(r.h->intentItem(), "true") << "the user's wish stays";
}
