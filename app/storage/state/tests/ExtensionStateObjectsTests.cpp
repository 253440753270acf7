/*
 * Checks that state objects survive the keyed archive unchanged, that foreign or damaged archives
 * are refused, and that defaults and texts come out as expected. Most tests build an object, pass
 * it through archive and unarchive, and compare the fields; the refusal cases instead craft
 * archives by hand with KeyedArchiver. Two pieces of process-wide state are touched, the logger's
 * level and the text shown for a zero timestamp, and the tests that change them put them back for
 * the tests that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/storage/state/ExtensionStateObjects.h"
#include "shared/logger/Logger.h"

using namespace tessiva::app;

namespace {

// Compares bit patterns because == would call NaN different from itself and 0.0 equal to -0.0, so
// it could neither accept the NaN case nor notice a lost sign.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

class AppStateRoundTrip : public ::testing::TestWithParam<double> {};

TEST_P(AppStateRoundTrip, RestoresEveryPropertyExactly) {
    EBAAppState state;
    // The fields get values other than false and 0, because a field dropped on the way reads back
    // as exactly those and would go unnoticed.
    state.isProtectionEnabled = true;
    state.lastCheckTime = GetParam();
    state.logLevel = 4;
    state.theme = 2;
    EBAAppState decoded = unarchive<EBAAppState>(archive(state));
    EXPECT_TRUE(decoded.isProtectionEnabled);
    EXPECT_TRUE(sameBits(decoded.lastCheckTime, GetParam()));
    EXPECT_EQ(decoded.logLevel, 4);
    EXPECT_EQ(decoded.theme, 2);
}

INSTANTIATE_TEST_SUITE_P(Stamps, AppStateRoundTrip,
                         ::testing::Values(0.0, -0.0, -1234.5678, 1.0e-300, 787'000'000.123456789, std::nan(""),
                                           -HUGE_VAL));

TEST(ExtensionStateObjects, FilteringStateRoundTripsAndReadsAsADictionary) {
    EBACurrentFilteringState state;
    EXPECT_EQ(state.asDictionary(), (std::map<std::string, bool>{{"isFilteringEnabled", false}}));
    state.isFilteringEnabled = true;
    EXPECT_TRUE(unarchive<EBACurrentFilteringState>(archive(state)).isFilteringEnabled);
    EXPECT_TRUE(state.description().starts_with("[< EBACurrentFilteringState: 0x"));
    EXPECT_TRUE(state.description().ends_with("> isFilteringEnabled: true]"));
}

TEST(ExtensionStateObjects, AbsentKeysReadAsFalseOrZero) {
    KeyedArchiver archiver("EBAAppState");
    archiver.encodeBool("isProtectionEnabled", true);
    EBAAppState decoded = unarchive<EBAAppState>(archiver.bytes());
    EXPECT_TRUE(decoded.isProtectionEnabled);
    EXPECT_EQ(decoded.lastCheckTime, 0);
    EXPECT_EQ(decoded.logLevel, 0);
    EXPECT_EQ(decoded.theme, 0);
    // An archive with a class tag and no fields at all is still valid.
    EXPECT_FALSE(unarchive<EBACurrentFilteringState>(KeyedArchiver("EBACurrentFilteringState").bytes()).isFilteringEnabled);
}

TEST(ExtensionStateObjects, OtherClassesWrongTypesAndDamageAreRefused) {
    EBACurrentFilteringState filtering;
    EXPECT_THROW(unarchive<EBAAppState>(archive(filtering)), ArchiveError);
    EXPECT_THROW(unarchive<EBACurrentFilteringState>(archive(EBAAppState())), ArchiveError);
    // The key is one the target class reads, so the class tag alone must cause the refusal.
    KeyedArchiver evil("NSURLSessionTask");
    evil.encodeBool("isFilteringEnabled", true);
    EXPECT_THROW(unarchive<EBACurrentFilteringState>(evil.bytes()), ArchiveError);

    KeyedArchiver wrongType("EBAAppState");
    // The value 2 would fit an int32, but the stored type decides: an int64 field is refused, not
    // narrowed.
    wrongType.encodeInt64("theme", 2);
    EXPECT_THROW(unarchive<EBAAppState>(wrongType.bytes()), ArchiveError);

    const std::string good = archive(EBAAppState());
    // Cuts the archive at every length from empty to one byte short, so each length check in the
    // parser is reached; the extra byte below covers the opposite case.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_THROW(unarchive<EBAAppState>(good.substr(0, cut)), ArchiveError) << cut;
    EXPECT_THROW(unarchive<EBAAppState>(good + "x"), ArchiveError);
    EXPECT_EQ(KeyedUnarchiver::className(good), "EBAAppState");

    KeyedArchiver twice("EBAAppState");
    twice.encodeInt32("theme", 1);
    EXPECT_THROW(twice.encodeInt32("theme", 2), ArchiveError);
}

TEST(ExtensionStateObjects, CreationDefaultsFollowTheLogger) {
    auto& logger = tessiva::Logger::shared();
    const auto previous = logger.logLevel();
    logger.setLogLevel(tessiva::LogLevel::warning);
    // The state copies the level while it is constructed, so the logger can be restored before the
    // checks, which still see 3 for warning.
    EBAAppState state;
    logger.setLogLevel(previous);
    EXPECT_FALSE(state.isProtectionEnabled);
    EXPECT_EQ(state.logLevel, 3);
    EXPECT_EQ(state.theme, 0);
    EXPECT_NEAR(state.lastCheckTime, EBAAppState::currentTimestamp(), 5.0);
}

TEST(ExtensionStateObjects, TimestampTexts) {
    EXPECT_EQ(EBAAppState::timestampString(0), "2001-01-01T00:00:00Z");
    // Fractions round down, not toward zero: 1.9 gives second 1, while -0.5 falls into the last
    // second of the year 2000.
    EXPECT_EQ(EBAAppState::timestampString(1.9), "2001-01-01T00:00:01Z");
    EXPECT_EQ(EBAAppState::timestampString(-0.5), "2000-12-31T23:59:59Z");
    EXPECT_EQ(EBAAppState::timestampString(787'000'000), "2025-12-09T19:06:40Z");

    // The clock may tick between the calls, so the text may match the reading before or the one
    // after.
    const std::string before = EBAAppState::currentTimestampString();
    EBAAppState fresh;
    const std::string text = fresh.lastCheckTimeString();
    const std::string after = EBAAppState::currentTimestampString();
    EXPECT_TRUE(text == before || text == after) << text;

    fresh.lastCheckTime = 0;
    EBAAppState::setZeroTimestampString("never");
    EXPECT_EQ(fresh.lastCheckTimeString(), "never");
    EXPECT_EQ(EBAAppState::timestampString(std::nan("")), "") << "NaN is not zero and has no date";
    EBAAppState::setZeroTimestampString("2001-01-01T00:00:00Z");

    fresh.isProtectionEnabled = true;
    fresh.lastCheckTime = 787'000'000;
    fresh.logLevel = 2;
    fresh.theme = 1;
    const std::string description = fresh.description();
    EXPECT_TRUE(description.starts_with("<EBAAppState: 0x"));
    // The opening "<EBAAppState: " takes 14 characters and the address 2 + 16, so '>' stands at
    // index 32.
    EXPECT_EQ(description.find('>'), 32u) << "address as 0x and 16 digits";
    EXPECT_TRUE(description.ends_with(
        "> isProtectionEnabled: true, lastCheckTime: 2025-12-09T19:06:40Z, logLevel: 2, theme: 1"));
}
