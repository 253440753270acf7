#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "converter/ContentBlockerConverter.h"
#include "converter/JoinedListCount.h"
#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/RepeatedText.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using testing::repeated;

// Heads of one character, then of two.
std::string headOf(int i) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    const auto size = static_cast<int>(alphabet.size());
    if (i < size) return alphabet.substr(static_cast<std::size_t>(i), 1);
    return {alphabet[static_cast<std::size_t>(i / size % size)], alphabet[static_cast<std::size_t>(i % size)]};
}

// Twelve rules of eight classes after a head, a head each: a few thousand states in
// one blocker; the 72 of six blockers together make some 80,000, past the bound.
std::vector<std::string> blockerRules(int blocker) {
    std::vector<std::string> rules;
    for (int i = 12 * blocker; i < 12 * (blocker + 1); ++i)
        rules.push_back("/" + headOf(i) + repeated("[" + headOf(i) + "q]", 8) + "$/");
    return rules;
}

// Six blockers each within their bound are joined into one list, as GNOME Web loads
// them: the joined list is counted as one blocker, the rules past its bound are named
// and left out of it (the blockers keep all theirs), and what is left WebKit compiles.
TEST(JoinedListAgainstWebKit, RulesCheapInEachBlockerButCostlyJoinedAreLeftOutOfTheJoinedList) {
    platform::JoinedRules joined;
    std::size_t total = 0;
    for (int blocker = 0; blocker < 6; ++blocker) {
        const auto result =
            ContentBlockerConverter().convertArray(blockerRules(blocker), SafariVersion::Case::safari26, false);
        EXPECT_TRUE(result.refusedRules.empty()) << blocker;
        total += static_cast<std::size_t>(result.safariRulesCount);
        ASSERT_TRUE(joined.append(result.safariRulesJSON));
    }
    const auto leftOut = joined.leaveOutPast([](const std::vector<std::string>& entries) {
        return entriesPastJoinedListBound(entries);
    });
    EXPECT_GE(leftOut.size(), 3u);
    EXPECT_EQ(joined.size() + leftOut.size(), total);
    for (const auto& [entry, why] : leftOut) EXPECT_TRUE(why.starts_with("URL pattern too complex: ")) << entry << why;

    testing::TempDir dir;
    const platform::ContentFilterCompiler compiler{dir.path() / "store"};
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = compiler.compile("joined", joined.json());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(outcome.ok) << outcome.error;
    std::cout << total << " rules in six blockers, " << joined.size() << " kept in the joined list; WebKit compiled it in "
              << seconds << " s\n";
}

}  // namespace
}  // namespace tessiva::converter
