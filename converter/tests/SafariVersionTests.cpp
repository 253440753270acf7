/*
 * Pins how a Safari version answers feature checks, which rule limit it carries, and how a plain
 * number is turned into a version. Further tests cover its text forms, its equality and
 * autodetection. Autodetection reads a source function that is shared by the whole process, so the
 * test that sets it clears it again at the end.
 */
#include <gtest/gtest.h>

#include "converter/SafariVersion.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// The flags build on each other: a row that is true for one version is true for the lower ones as
// well.
struct VersionRow {
    SafariVersion version;
    bool v14, v15, v16_4, v26;
    int limit;
};

class SafariVersionTable : public ::testing::TestWithParam<VersionRow> {};

TEST_P(SafariVersionTable, TestsAndLimits) {
    const auto& row = GetParam();
    EXPECT_EQ(row.version.isSafari14orGreater(), row.v14);
    EXPECT_EQ(row.version.isSafari15orGreater(), row.v15);
    EXPECT_EQ(row.version.isSafari16_4orGreater(), row.v16_4);
    EXPECT_EQ(row.version.isSafari26orGreater(), row.v26);
    EXPECT_EQ(row.version.rulesLimit(), row.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafariVersionTable,
    ::testing::Values(VersionRow{C::safari13, false, false, false, false, 50000},
                      VersionRow{C::safari14, true, false, false, false, 50000},
                      VersionRow{C::safari15, true, true, false, false, 150000},
                      VersionRow{C::safari16, true, true, false, false, 150000},
                      VersionRow{C::safari16_4, true, true, true, false, 150000},
                      VersionRow{C::safari26, true, true, true, true, 150000},
                      VersionRow{SafariVersion::latest(14.9), true, false, false, false, 50000},
                      VersionRow{SafariVersion::latest(16.4), true, true, true, false, 150000},
                      VersionRow{SafariVersion::latest(27), true, true, true, true, 150000}));

struct FromDoubleRow {
    double input;
    SafariVersion expected;
};

class SafariVersionFromDouble : public ::testing::TestWithParam<FromDoubleRow> {};

TEST_P(SafariVersionFromDouble, PicksTheCase) {
    // The row type has no printer of its own, so the input is streamed to identify a failing case.
    EXPECT_EQ(SafariVersion::fromDouble(GetParam().input), GetParam().expected) << GetParam().input;
}

// A number is rounded down to the nearest named case: 16.39 gives safari16 and 25.9 gives
// safari16_4, as no case lies between that and 26. Above 26 the exact number is kept in latest().
// Anything below 14 ends at safari13, including zero, negatives and NaN, which compares false with
// every bound.
INSTANTIATE_TEST_SUITE_P(Numbers, SafariVersionFromDouble,
                         ::testing::Values(FromDoubleRow{26, C::safari26}, FromDoubleRow{26.5, SafariVersion::latest(26.5)},
                                           FromDoubleRow{16.39, C::safari16}, FromDoubleRow{16.4, C::safari16_4},
                                           FromDoubleRow{25.9, C::safari16_4}, FromDoubleRow{15.9, C::safari15},
                                           FromDoubleRow{14, C::safari14}, FromDoubleRow{13.9, C::safari13},
                                           FromDoubleRow{12, C::safari13}, FromDoubleRow{0, C::safari13},
                                           FromDoubleRow{-3, C::safari13},
                                           FromDoubleRow{std::numeric_limits<double>::quiet_NaN(), C::safari13},
                                           FromDoubleRow{-std::numeric_limits<double>::infinity(), C::safari13}));

TEST(SafariVersion, Descriptions) {
    EXPECT_EQ(SafariVersion(C::safari15).description(), "15.0");
    EXPECT_EQ(SafariVersion(C::safari15).debugDescription(), "Safari v15.0");
    EXPECT_EQ(SafariVersion(C::safari16_4).description(), "16.4");
    EXPECT_EQ(SafariVersion(C::safari13).description(), "13.0");
    // Whole numbers keep one decimal, whether they come from a named case or from latest().
    EXPECT_EQ(SafariVersion::latest(27).description(), "27.0");
    EXPECT_EQ(SafariVersion::latest(26.5).description(), "26.5");
}

TEST(SafariVersion, Equality) {
    EXPECT_EQ(SafariVersion::latest(20), SafariVersion::latest(20));
    EXPECT_NE(SafariVersion::latest(20), SafariVersion(C::safari16_4));
    // Equality follows floating-point rules, so a version built from NaN does not equal another
    // one built the same way.
    EXPECT_NE(SafariVersion::latest(std::numeric_limits<double>::quiet_NaN()),
              SafariVersion::latest(std::numeric_limits<double>::quiet_NaN()));
}

TEST(SafariVersion, AutodetectFollowsTheSettingAndDefaultsToTheNewest) {
    SafariVersion::setAutodetectSource(nullptr);
    EXPECT_EQ(SafariVersion::autodetect(), SafariVersion(C::safari26));
    SafariVersion::setAutodetectSource([] { return std::optional<double>(15.2); });
    EXPECT_EQ(SafariVersion::autodetect(), SafariVersion(C::safari15));
    // A number beyond the newest named case is capped at safari26 here, whereas fromDouble turns
    // 26.5 into latest(26.5).
    SafariVersion::setAutodetectSource([] { return std::optional<double>(30); });
    EXPECT_EQ(SafariVersion::autodetect(), SafariVersion(C::safari26));
    // A source that has no answer counts the same as no source at all.
    SafariVersion::setAutodetectSource([] { return std::optional<double>(); });
    EXPECT_EQ(SafariVersion::autodetect(), SafariVersion(C::safari26));
    SafariVersion::setAutodetectSource(nullptr);
}

// The fixed default is the oldest case, the opposite of autodetect, which falls back to the
// newest.
TEST(SafariVersion, DefaultIsSafari13) { EXPECT_EQ(DEFAULT_SAFARI_VERSION, SafariVersion(C::safari13)); }

}  // namespace
}  // namespace tessiva::converter
