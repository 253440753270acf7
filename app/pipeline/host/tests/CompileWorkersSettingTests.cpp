/*
 * Runs one parameterised test over stored values of the compile-workers preference, checking both
 * the number read back and whether a complaint is logged. Each case gets its own preferences in a
 * temporary directory, so no case sees another's value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// With `stored` empty the key is never written, which separates an unset preference (0, silent)
// from a stored 0 (0 with a complaint).
struct WorkersCase {
    const char* name;
    std::optional<platform::PreferenceValue> stored;
    unsigned expected;  // 0: one per online core
    bool complains;
};

void PrintTo(const WorkersCase& c, std::ostream* out) { *out << c.name; }

class CompileWorkersSettingTest : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(CompileWorkersSettingTest, ReadsAWholeNumberAndFallsBackToTheCoresWithAComplaint) {
    const auto& c = GetParam();
    testing::TempDir dir;
    platform::UserDefaults defaults("settings", dir.path());
    if (c.stored) {
        ASSERT_TRUE(defaults.set(kCompileWorkersKey, *c.stored));
    }
    // Capturing starts after the value is stored, so only messages logged from the read onwards
    // count.
    testing::ScopedLogCapture logs;
    EXPECT_EQ(compileWorkersSetting(defaults), c.expected);
    EXPECT_EQ(logs.contains("compileWorkers is not a number of workers"), c.complains);
}

// The text "5" is read as 5, while 5000 falls back to 0 with a complaint. Case names become test
// name suffixes, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, CompileWorkersSettingTest,
    ::testing::Values(WorkersCase{"unset", std::nullopt, 0, false},
                      WorkersCase{"three", platform::PreferenceValue(3), 3, false},
                      WorkersCase{"one", platform::PreferenceValue(1), 1, false},
                      WorkersCase{"text_number", platform::PreferenceValue("5"), 5, false},
                      WorkersCase{"zero", platform::PreferenceValue(0), 0, true},
                      WorkersCase{"negative", platform::PreferenceValue(-2), 0, true},
                      WorkersCase{"too_many", platform::PreferenceValue(5000), 0, true},
                      WorkersCase{"words", platform::PreferenceValue("many"), 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::app
