#include <gtest/gtest.h>

#include <future>

#include "engine/ConverterRuleParser.h"
#include "extension/host/EngineBuilds.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using namespace std::chrono_literals;

runtime::Task<void> keepArrival(runtime::Task<bool> wait, std::promise<bool>& arrived) {
    const bool value = co_await std::move(wait);
    arrived.set_value(value);
}

// The main application builds in its own container over the same folder; the host's
// wait ends when the build lands, at once for a build already newer, and without one
// at its limit.
TEST(WatchedEngineBuildsTest, AWaitEndsWhenTheNextBuildLands) {
    tessiva::testing::TempDir dir{"engine-builds"};
    const auto parser = std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4);
    auto mainApplication = std::make_shared<engine::WebExtension>(dir.path(), parser);
    auto builds = WatchedEngineBuilds::make(std::make_shared<engine::WebExtension>(dir.path(), parser));
    EXPECT_EQ(builds->current(), 0);
    mainApplication->buildFilterEngine("example.org#$#.ad { display: none !important; }\n");
    const double first = builds->current();
    EXPECT_GT(first, 0);
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), builds->newerThan(0, 1h))) << "a build already in place";

    std::promise<bool> arrived;
    auto waiting = runtime::spawn(runtime::poolExecutor(), keepArrival(builds->newerThan(first, 1h), arrived));
    mainApplication->buildFilterEngine("example.org#$#.ad { display: none !important; }\nexample.org#$#.ad2 { display: none !important; }\n");
    EXPECT_TRUE(arrived.get_future().get());
    EXPECT_GT(builds->current(), first);
    waiting.wait();

    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), builds->newerThan(builds->current(), 0ms)))
        << "no build came before the limit";
}

}  // namespace
}  // namespace tessiva::extension
