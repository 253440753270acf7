#include <gtest/gtest.h>

#include <string>

#include "extension/stats/DeduplicationState.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::extension {
namespace {

using app::SafariBlockerType;

std::string address(size_t i) { return "https://ads.example.net/" + std::to_string(i) + ".js"; }

// A page that reports ever new addresses keeps only the newest; the oldest one, blocked
// again, counts as a new ad. Other pages keep theirs.
TEST(DeduplicationStateTest, APageKeepsABoundedNumberOfAddressesDroppingTheOldest) {
    testing::ScopedLogCapture logs;
    DeduplicationState state;
    constexpr size_t kBound = DeduplicationState::kMaxAddressesPerPage;
    EXPECT_TRUE(state.registerBlock(2, address(0), SafariBlockerType::general));
    for (size_t i = 0; i < kBound + 10; ++i) EXPECT_TRUE(state.registerBlock(1, address(i), SafariBlockerType::general));
    EXPECT_EQ(state.addressCount(1), kBound);
    EXPECT_EQ(state.count(1, address(9), SafariBlockerType::general), 0);
    EXPECT_EQ(state.count(1, address(10), SafariBlockerType::general), 1);
    EXPECT_EQ(state.count(1, address(kBound + 9), SafariBlockerType::general), 1);
    // Still known: the same blocker again adds one, another blocker adds nothing.
    EXPECT_TRUE(state.registerBlock(1, address(kBound + 9), SafariBlockerType::general));
    EXPECT_FALSE(state.registerBlock(1, address(kBound + 9), SafariBlockerType::other));
    // Forgotten: it counts anew.
    EXPECT_TRUE(state.registerBlock(1, address(0), SafariBlockerType::other));
    EXPECT_EQ(state.addressCount(1), kBound);
    EXPECT_EQ(state.addressCount(2), 1u);
    EXPECT_TRUE(logs.contains("A page reported more than 512 distinct blocked addresses; its oldest are forgotten"));
}

}  // namespace
}  // namespace tessiva::extension
