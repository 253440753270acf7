#include <gtest/gtest.h>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

struct HostFixture {
    testing::TempDir dir;
    ContentBlockerHost host{{{"com.example.General", {dir / "rules-general", true}},
                             {"com.example.Privacy", {dir / "rules-privacy", true}},
                             {"com.example.Extension", {dir / ".webext/rules.txt", false}}},
                            dir / "store",
                            dir / "blocker-states.json"};
};

TEST(ContentBlockerHostTest, ReloadCompilesTheRuleFileUnderTheIdentifier) {
    HostFixture f;
    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])");
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.host.compiler().contains("com.example.General"));
}

TEST(ContentBlockerHostTest, ReloadFailuresFollowTheBrowsersErrorCases) {
    HostFixture f;
    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])");
    const auto unknown = f.host.reloadContentBlocker("com.example.Nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, ContentBlockerError::noExtensionFound);
    const auto extension = f.host.reloadContentBlocker("com.example.Extension");  // not a content blocker
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->code, ContentBlockerError::noExtensionFound);
    const auto missing = f.host.reloadContentBlocker("com.example.Privacy");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ContentBlockerError::noAttachmentFound);
    const auto refused = f.host.reloadContentBlocker("com.example.General");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ContentBlockerError::loadingInterrupted);
    EXPECT_EQ(refused->message, "Invalid or unsupported regular expression.");
}

constexpr const char* kAds = R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";
constexpr const char* kTrackers = R"([{"trigger":{"url-filter":"trackers"},"action":{"type":"block"}}])";

TEST(ContentBlockerHostTest, KnowsWhetherTheCompiledFilterComesFromThePresentRuleFile) {
    HostFixture f;
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));  // no rule file
    f.dir.write("rules-general", kAds);
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));  // never compiled
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    // Another host over the same folders (the next start) knows it as well.
    ContentBlockerHost next({{"com.example.General", {f.dir / "rules-general", true}}}, f.dir / "store",
                            f.dir / "blocker-states.json");
    EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.General"));

    // A new rule file whose compile never ran, as when the update was stopped before.
    f.dir.write("rules-general", kTrackers);
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));

    // The compiled filter itself gone from the store.
    ASSERT_TRUE(f.host.compiler().remove("com.example.General"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.Extension"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.Nothing"));
}

TEST(ContentBlockerHostTest, AFailedCompileKeepsThePreviousFilterAndIsSeenAsNotDone) {
    HostFixture f;
    f.dir.write("rules-general", kAds);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);

    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])");
    ASSERT_TRUE(f.host.reloadContentBlocker("com.example.General"));
    EXPECT_TRUE(f.host.compiler().contains("com.example.General"));  // a web view still loads the old one
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));

    // What a compile stopped by kill -9 leaves in the staging folder never reaches the store.
    f.dir.write("store.staging/com.example.General/half-written", "partial");
    f.dir.write("rules-general", kAds);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "store/half-written"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "store.staging/com.example.General"));
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir / "store"), {}), 1);
}

TEST(ContentBlockerHostTest, EnabledStatesDefaultToOnAndPersist) {
    HostFixture f;
    EXPECT_TRUE(f.host.getState("com.example.General").state->isEnabled);
    EXPECT_EQ(f.host.setEnabled("com.example.Privacy", false), std::nullopt);
    EXPECT_FALSE(f.host.getState("com.example.Privacy").state->isEnabled);
    EXPECT_TRUE(f.host.getState("com.example.Extension").state->isEnabled);
    EXPECT_EQ(f.host.getState("com.example.Nothing").error->code, ContentBlockerError::noExtensionFound);
    // Another host over the same file sees the same states.
    ContentBlockerHost other({{"com.example.Privacy", {f.dir / "rules-privacy", true}}}, f.dir / "store",
                             f.dir / "blocker-states.json");
    EXPECT_FALSE(other.getState("com.example.Privacy").state->isEnabled);
    f.dir.write("blocker-states.json", "{ damaged");
    EXPECT_TRUE(f.host.getState("com.example.Privacy").state->isEnabled);
}

}  // namespace
}  // namespace tessiva::platform
