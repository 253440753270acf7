#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/logger/LogBursts.h"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using Clock = LogBursts::Clock;

struct Written {
    std::vector<std::string> lines;
    LogBursts::Writer writer() {
        return [this](const std::string& text) { lines.push_back(text); };
    }
};

// Time is passed in, so the quiet time is driven by hand.
TEST(LogBursts, EachBurstIsWrittenOnceWithTheCountOfItsRepeatsAndTheNextIsWrittenAgain) {
    Written out;
    const Clock::time_point t0{};
    {
        LogBursts bursts(out.writer(), 2s);
        EXPECT_TRUE(bursts.log("late reply", t0));
        EXPECT_FALSE(bursts.log("late reply", t0 + 1s));
        EXPECT_FALSE(bursts.log("late reply", t0 + 2900ms));  // 1.9 s after the last: same burst
        EXPECT_TRUE(bursts.log("refused", t0 + 3s));          // another text has its own burst
        EXPECT_EQ(out.lines, (std::vector<std::string>{"late reply", "refused"}));

        // Quiet long enough: the next one opens a new burst, after the old one's count.
        EXPECT_TRUE(bursts.log("late reply", t0 + 4900ms));
        EXPECT_EQ(out.lines, (std::vector<std::string>{"late reply", "refused", "late reply (2 more times in that burst)",
                                                       "late reply"}));
        EXPECT_FALSE(bursts.log("late reply", t0 + 5s));
        // A polling caller ends quiet bursts itself and hears when to look again.
        EXPECT_EQ(bursts.endQuietBursts(t0 + 5s), 2s);  // "refused" ends now, silently
        EXPECT_EQ(bursts.endQuietBursts(t0 + 6s), 1s);
        EXPECT_EQ(bursts.endQuietBursts(t0 + 7s), std::nullopt);
        EXPECT_EQ(out.lines.back(), "late reply (1 more times in that burst)");
        EXPECT_TRUE(bursts.log("late reply", t0 + 7s));
        EXPECT_FALSE(bursts.log("late reply", t0 + 7s));
    }
    // The burst still open when the owner goes is counted too.
    EXPECT_EQ(out.lines.back(), "late reply (1 more times in that burst)");
    EXPECT_EQ(out.lines.size(), 7u);
}

TEST(LogBursts, ABurstEndedByItsCallerIsWrittenAgainAtTheNextRecord) {
    struct Case {
        const char* name;
        LogBursts::Repeats repeats;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"counted", LogBursts::Repeats::counted, {"lost", "lost (2 more times in that burst)", "lost"}},
        {"uncounted", LogBursts::Repeats::uncounted, {"lost", "lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written out;
        const Clock::time_point t0{};
        {
            // Without a quiet time, only the caller ends a burst, however long it lasts.
            LogBursts bursts(out.writer(), std::nullopt, c.repeats);
            bursts.log("lost", t0);
            bursts.log("lost", t0 + 1h);
            bursts.log("lost", t0 + 48h);
            EXPECT_EQ(bursts.endQuietBursts(t0 + 72h), std::nullopt);
            bursts.end("lost");
            bursts.end("lost");  // nothing open: nothing written
            bursts.end("never logged");
            EXPECT_TRUE(bursts.log("lost", t0 + 49h));
        }
        EXPECT_EQ(out.lines, c.expected);
    }
}

}  // namespace
}  // namespace tessiva
