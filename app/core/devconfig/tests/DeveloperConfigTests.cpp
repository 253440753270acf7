/*
 * Runs DeveloperConfig against real files in a temporary directory. Most tests pass the current
 * user as the required owner, so the owner check succeeds without root and the mode, link or
 * content under test decides the outcome. Since a refused file and a missing key both answer
 * nothing, the captured log tells which path was taken. Each test builds its own DeveloperConfig,
 * because an instance reads its file only once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/devconfig/DeveloperConfig.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using testing::ScopedLogCapture;
using testing::TempDir;

// Stands for an owner other than the one required; as root the file is handed to this uid,
// otherwise this uid is the one required.
constexpr uid_t kOtherUser = 65534;

// The reader under test trusts files owned by `owner` (the superuser in programs).
struct ConfigFile {
    // Must stay declared before path, whose initializer uses it.
    TempDir dir;
    std::filesystem::path path = dir / "devConfig.json";

    // The mode is set after writing, so neither the umask nor a mode without write permission
    // affects the content.
    void write(const std::string& json, mode_t mode) {
        testing::writeFile(path, json);
        ::chmod(path.c_str(), mode);
    }
};

struct ModeCase {
    mode_t mode;
    bool honoured;
};

class DeveloperConfigModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DeveloperConfigModeTest, OnlyFilesNobodyElseMayWriteOrRunAreHonoured) {
    // For other users the open itself would fail, and the log would show the attributes error
    // instead of the permissions message expected below.
    if (GetParam().mode == 0 && ::geteuid() != 0) GTEST_SKIP() << "only the superuser can open a file of mode 0";
    ConfigFile file;
    file.write(R"({"filters_meta_url": "https://filters.example/meta.json"})", GetParam().mode);
    // The "Reloading" and "Skipping" messages are logged at debug level, so a higher level would
    // hide them.
    ScopedLogCapture capture(LogLevel::debug);
    DeveloperConfig config(file.path, ::geteuid());
    const auto url = config.string(DevConfigProperty::filtersMetaUrl);
    if (GetParam().honoured) {
        EXPECT_EQ(url, "https://filters.example/meta.json");
        EXPECT_TRUE(capture.contains("Reloading devConfig.json"));
    } else {
        EXPECT_EQ(url, std::nullopt);
        EXPECT_TRUE(capture.contains("Dev config file must have permissions readonly for other"));
        EXPECT_TRUE(capture.contains("Skipping to reload devConfig.json - incorrect file permissions"));
    }
}

// Read bits for group and others are harmless, as in 0644 and 0640. Each refused mode but 0000 has
// a forbidden bit: 0664 and 0646 allow writing, 0755, 0610 and 0601 allow execution.
INSTANTIATE_TEST_SUITE_P(Modes, DeveloperConfigModeTest,
                         ::testing::Values(ModeCase{0644, true}, ModeCase{0640, true}, ModeCase{0600, true},
                                           ModeCase{0444, true}, ModeCase{0664, false}, ModeCase{0646, false},
                                           ModeCase{0755, false}, ModeCase{0000, false}, ModeCase{0610, false},
                                           ModeCase{0601, false}));

TEST(DeveloperConfigTest, AFileOfAnotherOwnerIsRefused) {
    ConfigFile file;
    file.write(R"({"filters_meta_url": "X"})", 0644);
    uid_t trusted = 0;
    // Only root can give a file away. Any other user keeps the file and changes the required owner
    // instead, which gives the same mismatch.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.path.c_str(), kOtherUser, kOtherUser), 0);
    } else {
        trusted = kOtherUser;  // not us: our own file then belongs to "someone else"
    }
    ScopedLogCapture capture(LogLevel::debug);
    DeveloperConfig config(file.path, trusted);
    EXPECT_EQ(config.string(DevConfigProperty::filtersMetaUrl), std::nullopt);
    EXPECT_TRUE(capture.contains("Dev config file is not root owned"));
}

TEST(DeveloperConfigTest, AMissingFileIsLoggedOnceAndAnswersNothing) {
    TempDir dir;
    ScopedLogCapture capture(LogLevel::debug);
    DeveloperConfig config(dir / "devConfig.json", ::geteuid());
    EXPECT_EQ(config.value(DevConfigProperty::backendApiUrl), std::nullopt);
    const auto first = capture.texts();
    // One message comes from readTrusted() and one from loadOnce().
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].find("Dev config file not exists: file://" + (dir / "devConfig.json").string()),
              std::string::npos);
    EXPECT_NE(first[1].find("Skipping to reload devConfig.json - incorrect file permissions"), std::string::npos);
    // Asking for another key must not touch the file again, so the message count stays at two.
    EXPECT_EQ(config.value(DevConfigProperty::telemetryApiUrl), std::nullopt);
    EXPECT_EQ(capture.texts().size(), 2u);
}

TEST(DeveloperConfigTest, ASymbolicLinkIsNotFollowed) {
    ConfigFile file;
    file.write(R"({"filters_meta_url": "X"})", 0644);
    // The target has an accepted owner and mode, so only the link itself can cause the refusal.
    const auto link = file.dir / "link.json";
    std::filesystem::create_symlink(file.path, link);
    ScopedLogCapture capture(LogLevel::debug);
    DeveloperConfig config(link, ::geteuid());
    EXPECT_EQ(config.string(DevConfigProperty::filtersMetaUrl), std::nullopt);
    // The match stops before the system's error text, which differs between platforms.
    EXPECT_TRUE(capture.contains("Can't get attributes of the \"file://" + link.string() + "\" with error: "));
}

struct ContentCase {
    const char* json;
    // Set when the failure must be logged; the lookup result alone looks the same in all cases.
    const char* expectedLog;  // nullptr: none expected
};

class DeveloperConfigContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(DeveloperConfigContentTest, BadContentOverridesNothing) {
    ConfigFile file;
    file.write(GetParam().json, 0644);
    ScopedLogCapture capture(LogLevel::debug);
    DeveloperConfig config(file.path, ::geteuid());
    EXPECT_EQ(config.number(DevConfigProperty::filtersTimerCheckPeriod), std::nullopt);
    if (GetParam().expectedLog) {
        EXPECT_TRUE(capture.contains(GetParam().expectedLog));
    }
}

// In turn: valid JSON that is not an object, a number written as a string, a missing closing
// brace, and an empty file. The second file loads normally and only the typed read rejects it, so
// no message is expected.
INSTANTIATE_TEST_SUITE_P(
    Contents, DeveloperConfigContentTest,
    ::testing::Values(ContentCase{R"(["filters_timer_check_period", 60])", "Valid JSON, but invalid dev config JSON"},
                      ContentCase{R"({"filters_timer_check_period": "60"})", nullptr},
                      ContentCase{R"({"filters_timer_check_period": 60)", "Can't convert dev config json with error: "},
                      ContentCase{"", "Can't convert dev config json with error: "}));

TEST(DeveloperConfigTest, TypedReadsAndReadOnce) {
    ConfigFile file;
    file.write(R"({"filters_timer_check_period": 60, "filters_full_update_period": 120.5,
                   "ab_tests": {"onboarding": "b"}, "url_filter_override_uid": 501, "backend_api_url": 7})",
               0644);
    DeveloperConfig config(file.path, ::geteuid());
    EXPECT_EQ(config.number(DevConfigProperty::filtersTimerCheckPeriod), 60.0);
    EXPECT_EQ(config.number(DevConfigProperty::filtersFullUpdatePeriod), 120.5);
    EXPECT_EQ(config.integer(DevConfigProperty::urlFilterOverrideUID), 501);
    // The value is 120.5; number() accepts it, but integer() does not round.
    EXPECT_EQ(config.integer(DevConfigProperty::filtersFullUpdatePeriod), std::nullopt);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(config.object(DevConfigProperty::abTestOverrides), (nlohmann::json{{"onboarding", "b"}}));
    EXPECT_EQ(config.string(DevConfigProperty::backendApiUrl), std::nullopt);  // a number, not a string
    // Read once per process: later changes wait for the next start.
    file.write(R"({"filters_timer_check_period": 5})", 0644);
    // The old value shows that the answer comes from the cache, not from the rewritten file.
    EXPECT_EQ(config.number(DevConfigProperty::filtersTimerCheckPeriod), 60.0);
}

}  // namespace
}  // namespace tessiva::app
