/*
 * Checks how the component list is built and how the about and update services answer. The list
 * tests write a property list into a temporary directory, build the list from it and compare the
 * names alone, while a capturing log handler shows whether damage was reported. The service tests
 * put a fake updater behind the services and drive each call to its reply through a test executor.
 * The logger is shared by the process, so the fixture installs its own handler and empties the
 * handlers again when it ends.
 */
#include <gtest/gtest.h>

#include "app/services/about/AppInfoServices.h"
#include "app/services/about/ThirdPartyDependencies.h"
#include "app/services/testing/ReplyGuard.h"
#include "shared/logger/Logger.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

// Must be kept in code-point order, because results are compared with it unsorted: '@' comes
// before 'B', and the space in "Brakvel Extra" comes before the 'F' in "BrakvelFLM".
const std::vector<std::string> kBuiltInNames = {"@brakvel/snipkit", "@brakvel/stylemend", "Brakvel Extra",
                                                "BrakvelFLM", "Velcrane and @brakvel/pagebridge"};

std::string entry(const std::string& key, const std::string& body) {
    return "<key>" + key + "</key><dict>" + body + "</dict>";
}

std::string plist(const std::string& rootBody, const std::string& root = "dict") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><" + root + ">" + rootBody + "</" + root +
           "></plist>";
}

std::vector<std::string> names(const std::vector<ThirdPartyDependency>& list) {
    std::vector<std::string> out;
    for (auto& d : list) out.push_back(d.name);
    return out;
}

class ComponentsListTest : public ::testing::Test {
protected:
    ComponentsListTest() {
        Logger::shared().setHandlers({capture_});
    }
    ~ComponentsListTest() override { Logger::shared().setHandlers({}); }

    // Calls the builder directly, since the list behind thirdPartyDependencies() is built once and
    // could not follow content that changes from case to case.
    std::vector<ThirdPartyDependency> listFrom(const std::string& content) {
        dir_.write("ThirdPartyDependencies.plist", content);
        return buildThirdPartyDependencies(dir_ / "ThirdPartyDependencies.plist");
    }

    tessiva::testing::TempDir dir_;
    std::shared_ptr<tessiva::testing::CapturingLogHandler> capture_ =
        std::make_shared<tessiva::testing::CapturingLogHandler>();
};

TEST_F(ComponentsListTest, BuiltInEntriesAloneAreSortedByCodePoint) {
    EXPECT_EQ(names(buildThirdPartyDependencies(std::nullopt)), kBuiltInNames);
    EXPECT_EQ(names(buildThirdPartyDependencies(dir_ / "missing.plist")), kBuiltInNames);
}

TEST_F(ComponentsListTest, PropertyListEdgeCases) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> added;  // besides the built-in entries
        bool logged;
    };
    // A sound entry placed beside a faulty one shows how far the fault reaches: a missing Version
    // drops that entry and keeps zlib, while an integer Name loses zlib too.
    const std::string good = "<key>Name</key><string>zlib</string><key>Version</key><string>1.2</string>";
    const std::vector<Case> cases = {
        {"entries sorted among the built-in ones",
         plist(entry("a", good) + entry("b", "<key>Name</key><string>Asio</string><key>Version</key><string>1</string>")),
         {"Asio", "zlib"}, false},
        {"an entry without a version is skipped",
         plist(entry("a", good) + entry("b", "<key>Name</key><string>Half</string>")), {"zlib"}, false},
        {"a name equal to a built-in one is listed twice",
         plist(entry("a", "<key>Name</key><string>BrakvelFLM</string><key>Version</key><string>9</string>")),
         {"BrakvelFLM"}, false},
        {"a root array is ignored quietly", plist("<string>x</string>", "array"), {}, false},
        {"an inner value that is not text rejects the list",
         plist(entry("a", good) + entry("b", "<key>Name</key><integer>3</integer>")), {}, false},
        {"a damaged list is logged", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", {}, true},
        {"an empty file adds nothing", "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is shared by the loop, so a line logged for an earlier case would otherwise
        // count for this one.
        capture_->clear();
        auto expected = kBuiltInNames;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        // Sorting keeps duplicates, so a second BrakvelFLM gives six expected names. Asio lands
        // between "@brakvel/stylemend" and "Brakvel Extra", and the lower-case zlib comes last.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(listFrom(c.content)), expected);
        EXPECT_EQ(capture_->contains("Can't read ThirdPartyDependencies plist: "), c.logged);
    }
}

// The test and the service share one instance, so a version set here between two calls is what the
// next call sees.
class FakeUpdater final : public AppUpdater {
public:
    std::string version;
    std::shared_ptr<UpdaterController> controller;
    std::string availableVersion() const override { return version; }
    std::shared_ptr<UpdaterController> updaterController() const override { return controller; }
};

class RecordingController final : public UpdaterController {
public:
    std::vector<bool> checks;
    void checkForUpdates(bool inBackground) override { checks.push_back(inBackground); }
    void setAutomaticallyChecksForUpdates(bool) override {}
};

TEST(AppInfoTest, AboutCarriesVersionChannelComponentsAndUpdateState) {
    auto updater = std::make_shared<FakeUpdater>();
    const std::vector<ThirdPartyDependency> components = {{"A", "1"}, {"B", "2"}};
    struct Case {
        std::string channel;
        ui::Channel expected;
    };
    for (const auto& c : {Case{"nightly", ui::Channel_standalone_nightly}, Case{"beta", ui::Channel_standalone_beta},
                          Case{"release", ui::Channel_standalone_release}, Case{"", ui::Channel_standalone_release}}) {
        // The written return type makes the lambda hand out `components` itself; with a deduced
        // type it would return a copy. The vector is declared outside the loop and outlives each
        // service.
        AppInfoServiceImpl service(updater, c.channel, [&]() -> const auto& { return components; });
        testing::TestExecutor executor;
        // The updater is shared by the cases and the previous one left "3.1" in it, so the version
        // must be emptied before the check that no update is available.
        updater->version = "";
        auto about = testing::callOnce<ui::AppInfo>(executor, [&](auto r) { service.getAbout({}, r); });
        EXPECT_EQ(about.version(), "3.0");
        EXPECT_EQ(about.channel(), c.expected);
        ASSERT_EQ(about.dependencies_size(), 2);
        EXPECT_EQ(about.dependencies(1).name(), "B");
        EXPECT_FALSE(about.update_available());
        updater->version = "3.1";
        EXPECT_TRUE(testing::callOnce<ui::AppInfo>(executor, [&](auto r) { service.getAbout({}, r); }).update_available());
    }
}

TEST(AppUpdateTest, SilentCheckAndUserFlow) {
    auto updater = std::make_shared<FakeUpdater>();
    auto controller = std::make_shared<RecordingController>();
    updater->controller = controller;
    AppUpdateServiceImpl service(updater);
    testing::TestExecutor executor;
    testing::callOnce<ui::EmptyValue>(executor, [&](auto r) { service.checkApplicationVersion({}, r); });
    testing::callOnce<ui::EmptyValue>(executor, [&](auto r) { service.checkApplicationVersion({}, r); });
    testing::callOnce<ui::EmptyValue>(executor, [&](auto r) { service.requestApplicationUpdate({}, r); });
    // Both version checks must arrive as background checks, including the repeated one, and the
    // user's request as a foreground one.
    EXPECT_EQ(controller->checks, (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace tessiva::app::services
