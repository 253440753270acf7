/*
 * Checks how AB test assignments are loaded, overridden, recorded and pruned, using a preferences
 * store kept in a temporary directory. The fixture plants raw JSON under "abTests", builds a
 * storage with or without a developer config file, and reads the raw bytes back, so a test can
 * compare the parsed view with what is persisted. Two table tests pair an input with its result
 * and its log lines; the others follow one experiment through merging, recording and pruning.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/support/telemetry/ABTests.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::ABTests {
namespace {

class ABTestsTest : public ::testing::Test {
protected:
    // The text goes in byte for byte, unchecked, so a test can also plant records that do not
    // decode.
    void store(const std::string& json) { defaults->set("abTests", platform::PreferenceData(json.begin(), json.end())); }
    // A missing key and an empty value both come back as "".
    std::string stored() const {
        const auto bytes = defaults->dataForKey("abTests");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // An empty text writes no file, but one written by an earlier call in the same test stays in
    // place. The file's mode and owner match the user id handed to DeveloperConfig.
    StorageImpl storage(const std::string& devConfig = "") {
        if (!devConfig.empty()) {
            dir.write("devConfig.json", devConfig);
            ::chmod((dir / "devConfig.json").c_str(), 0600);
        }
        config = std::make_unique<DeveloperConfig>(dir / "devConfig.json", ::geteuid());
        return StorageImpl(defaults, *config);
    }
    testing::TempDir dir;
    // Built from dir.path(), so it has to be declared after dir.
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>("prefs", dir.path());
    std::unique_ptr<DeveloperConfig> config;
};

struct LoadCase {
    const char* stored;
    Tests expected;
    const char* logged;  // empty: nothing at debug level or above
};

TEST_F(ABTestsTest, LoadingTable) {
    // A record for the unknown exp1 is dropped silently and a slot mismatch is dropped with a log
    // line, while an unknown option or a missing slot fails the decoding.
    const std::vector<LoadCase> cases{
        {"", {}, ""},
        {"{}", {}, ""},
        {R"({"exp1":{"option":"optA","slot":"exp1"}})", {}, ""},
        {R"({"__placeholder__":{"option":"optB","slot":"__placeholder__"}})", {{ActiveExperiment::placeholder, TestOption::optB}}, ""},
        {R"({"__placeholder__":{"option":"optA","slot":"exp2"}})", {},
         "Discarding AB test record for __placeholder__: slot mismatch (stored: exp2, current: __placeholder__)"},
        {R"({"__placeholder__":{"option":"optC","slot":"__placeholder__"}})", {}, "Failed to decode AB tests: "},
        {R"({"__placeholder__":{"option":"optA"}})", {}, "Failed to decode AB tests: "},
    };
    for (const auto& c : cases) {
        store(c.stored);
        auto s = storage();
        // Capturing starts after the storage is built, so the check for silence covers loadTests
        // alone.
        testing::ScopedLogCapture capture(LogLevel::debug);
        EXPECT_EQ(s.loadTests(), c.expected) << c.stored;
        if (*c.logged) {
            EXPECT_TRUE(capture.contains(c.logged)) << c.stored;
        } else {
            EXPECT_TRUE(capture.texts().empty()) << c.stored;
        }
        EXPECT_EQ(stored(), c.stored);  // loading writes nothing back
    }
}

struct OverrideCase {
    const char* config;
    Tests expected;
    std::vector<std::string> logged;
};

TEST_F(ABTestsTest, DeveloperOverridesTable) {
    // A wrong container type voids the whole section, whereas an unknown experiment costs just its
    // own entry: exp9 is logged and __placeholder__ -> optB still applies.
    const std::vector<OverrideCase> cases{
        {R"({"ab_tests":["__placeholder__"]})", {}, {"devConfig ab_tests has wrong type (expected [String: String])"}},
        {R"({"ab_tests":{"__placeholder__":"optB","exp9":"optA"}})",
         {{ActiveExperiment::placeholder, TestOption::optB}},
         {"devConfig ab_tests contains unknown experiment: exp9",
          "[DevConfig] AB test overrides active: __placeholder__ -> optB"}},
        {R"({"ab_tests":{"__placeholder__":"banana"}})", {},
         {"devConfig ab_tests contains invalid option 'banana' for experiment __placeholder__"}},
        {R"({})", {}, {}},
    };
    for (const auto& c : cases) {
        auto s = storage(c.config);
        testing::ScopedLogCapture capture(LogLevel::debug);
        EXPECT_EQ(s.loadDevConfigOverrides(), c.expected) << c.config;
        for (const auto& line : c.logged) EXPECT_TRUE(capture.contains(line)) << line;
    }
}

TEST_F(ABTestsTest, AnOverrideWinsInTheMergedViewOnly) {
    store(R"({"__placeholder__":{"option":"optA","slot":"__placeholder__"}})");
    auto s = storage(R"({"ab_tests":{"__placeholder__":"optB"}})");
    EXPECT_EQ(s.allTests(), (Tests{{ActiveExperiment::placeholder, TestOption::optB}}));
    // loadTests still gives the stored optA, so the override was laid over the result and not
    // saved.
    EXPECT_EQ(s.loadTests(), (Tests{{ActiveExperiment::placeholder, TestOption::optA}}));
}

TEST_F(ABTestsTest, PruningAndRecordingWithTheCatalogueOfToday) {
    store(R"({"__placeholder__":{"option":"optA","slot":"__placeholder__"}})");
    auto s = storage();
    // With the default catalogue __placeholder__ is not active, so this optB is ignored and the
    // stored optA survives until removeInactiveTests prunes it.
    s.recordAssignments({{"__placeholder__|__placeholder__", TestOption::optB}});
    EXPECT_EQ(s.loadTests(), (Tests{{ActiveExperiment::placeholder, TestOption::optA}}));
    EXPECT_TRUE(s.pendingExperiments().empty());
    s.removeInactiveTests();
    EXPECT_EQ(stored(), "{}");
}

TEST_F(ABTestsTest, AnActiveExperimentIsPendingUntilRecorded) {
    config = std::make_unique<DeveloperConfig>(std::nullopt);
    StorageImpl s(defaults, *config, {ActiveExperiment::placeholder});
    EXPECT_EQ(s.pendingExperiments(), std::vector<ActiveExperiment>{ActiveExperiment::placeholder});
    // The second assignment matches no active experiment and leaves no trace in the stored JSON.
    s.recordAssignments({{"__placeholder__|__placeholder__", TestOption::optB}, {"other|exp1", TestOption::optA}});
    EXPECT_TRUE(s.pendingExperiments().empty());
    EXPECT_EQ(stored(), R"({"__placeholder__":{"option":"optB","slot":"__placeholder__"}})");
    EXPECT_EQ(description(ActiveExperiment::placeholder), "ActiveExperiment(rawValue: __placeholder__, slot: __placeholder__)");
}

}  // namespace
}  // namespace tessiva::app::ABTests
