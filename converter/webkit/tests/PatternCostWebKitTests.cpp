#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "converter/ContentBlockerConverter.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"
#include "testsupport/RepeatedText.h"

namespace tessiva::converter {
namespace {

using testing::repeated;

// Spellings of patterns whose automaton doubles with each class, at sizes on both sides
// of the bound: every first piece (none, a broad class, ".", an optional or repeated
// one, a group), every kind of class (narrow, wide, negated, "."), as regular expressions
// and as filter patterns with separators. Some look alike but stay linear (a class that
// no start it meets can pass, a chain of optional groups, separators after one letter).
struct Spelling {
    std::string rule;
    int size;  // its classes
    bool doubles;  // its automaton doubles with each class
};

std::vector<Spelling> costlySpellings() {
    const std::string firsts[] = {"", "[ab]", ".", "a?", "(a[ab])+", "(ab)*", "[^/]"};
    const std::string classes[] = {"[ab]", "[a-z]", ".", "[^/]", "[^a]"};
    std::vector<Spelling> out;
    for (const int size : {9, 17}) {
        for (const auto& first : firsts) out.push_back({"/" + first + "a" + repeated("[ab]", size) + "$/", size, true});
        for (const auto& cls : classes) out.push_back({"/c" + repeated(cls, size) + "x/", size, cls != "[ab]"});
        out.push_back({"/" + repeated("(c[cd])?", size / 2) + "[cd]$/", size, false});
        out.push_back({"/x" + repeated("^", size), size, false});
        out.push_back({"||cdn.example*/" + repeated("^", size) + "y", size, true});
    }
    return out;
}

// What the converter keeps of them, beside a list's plain filters and four rules of one
// form that each pass alone (many rules each within the bound), WebKit compiles: a
// compile held for minutes ends the test at CTest's time-out. What it refuses is never
// compiled. The time the compile took is printed, to set it beside the bound.
TEST(PatternCostAgainstWebKit, WhatTheConverterKeepsOfCostlySpellingsWebKitCompiles) {
    std::vector<std::string> rules;
    std::mt19937 random(93);
    for (int i = 0; i < 300; ++i) {
        std::string word = "/";
        for (int k = 0; k < 8; ++k) word += static_cast<char>('a' + random() % 26);
        rules.push_back(word + ".js");
    }
    std::vector<std::string> spellings;
    std::vector<std::string> doublingPastTheBound;  // some 2^17 states, past the bound
    for (const auto& spelling : costlySpellings()) {
        spellings.push_back(spelling.rule);
        if (spelling.doubles && spelling.size == 17) doublingPastTheBound.push_back(spelling.rule);
    }
    rules.insert(rules.end(), spellings.begin(), spellings.end());
    for (const char first : {'d', 'e', 'f', 'g'}) rules.push_back("/" + std::string(1, first) + repeated(".", 7) + "x$/");

    const auto result = ContentBlockerConverter().convertArray(rules, SafariVersion::Case::safari26, false);
    std::size_t refusedSpellings = 0;
    for (const auto& refused : result.refusedRules) {
        EXPECT_TRUE(refused.reason.starts_with("URL pattern too complex: ")) << refused.ruleText << ": " << refused.reason;
        refusedSpellings += std::find(spellings.begin(), spellings.end(), refused.ruleText) != spellings.end();
    }
    // Both sides of the bound are met.
    EXPECT_GT(refusedSpellings, spellings.size() / 4);
    EXPECT_LT(refusedSpellings, spellings.size() * 3 / 4);
    // A spelling the estimate misreads would only make WebKit's compile below slower, by
    // minutes, within CTest's time-out: each one that doubles past the bound is refused.
    for (const auto& rule : doublingPastTheBound) {
        const bool refused = std::any_of(result.refusedRules.begin(), result.refusedRules.end(),
                                         [&](const auto& r) { return r.ruleText == rule; });
        EXPECT_TRUE(refused) << rule;
    }

    testing::TempDir dir;
    const platform::ContentFilterCompiler compiler{dir.path() / "store"};
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = compiler.compile("costly", result.safariRulesJSON);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(outcome.ok) << outcome.error;
    std::cout << result.safariRulesCount << " entries kept, " << result.refusedRules.size()
              << " rules refused; WebKit compiled them in " << seconds << " s\n";
}

}  // namespace
}  // namespace tessiva::converter
