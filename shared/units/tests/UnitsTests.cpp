/*
 * Checks the size and duration factors, at compile time and at run time, for integer and
 * floating-point counts, and that integer overflow ends the process.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "shared/units/Units.h"

namespace tessiva::units {
namespace {

static_assert(mBytes(50L) == 52428800L, "usable in constant expressions");
static_assert(std::is_same_v<decltype(kBytes(1.5f)), float>, "result keeps the count's type");

TEST(UnitsTest, SizesUseTheBase1024) {
    EXPECT_EQ(kBytes(3L), 3072L);
    EXPECT_EQ(mBytes(2L), 2097152L);
    EXPECT_EQ(mBytes(50L), 52428800L);
    EXPECT_EQ(gByte(1L), 1073741824L);
    EXPECT_DOUBLE_EQ(kBytes(1.5), 1536.0);
    EXPECT_FLOAT_EQ(kByte(0.5f), 512.0f);
}

TEST(UnitsTest, DurationsAreSeconds) {
    EXPECT_EQ(day(1L), 86400L);
    EXPECT_EQ(days(2L), 172800L);
    EXPECT_DOUBLE_EQ(hours(0.5), 1800.0);
    EXPECT_EQ(seconds(90L), 90L);
    EXPECT_EQ(minute(1L), 60L);
}

TEST(UnitsDeathTest, IntegerOverflowStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile int count = 4;  // keeps the product out of constant folding
    // The steps give 4096, then 4194304, then 4294967296, which passes the 32-bit int limit of
    // 2147483647 only in the last multiplication.
    EXPECT_DEATH((void)gBytes(int(count)), "");
}

}  // namespace
}  // namespace tessiva::units
