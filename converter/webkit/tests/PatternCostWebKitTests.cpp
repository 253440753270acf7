#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>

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

namespace tessiva::converter {
namespace {

// Families of rules each cheap alone, as a list or a user writes them, in one blocker.
struct Family {
    std::string name;
    std::vector<std::string> rules;
    bool allKept;  // WebKit compiles the whole family in a few seconds
};

std::vector<Family> cheapAloneFamilies() {
    std::vector<Family> out;
    Family negated{"a negated class nine times between two copies of a character", {}, false};
    for (const char head : std::string("abcdef"))
        negated.rules.push_back("/" + std::string(1, head) + repeated("[^\\/]", 9) + std::string(1, head) + "/");
    out.push_back(negated);
    Family digits{"the same with digit heads", {}, false};
    for (const char head : std::string("012345"))
        digits.rules.push_back("/" + std::string(1, head) + repeated("[^.]", 9) + std::string(1, head) + "/");
    out.push_back(digits);
    Family pairs{"every pair of letters before two characters and the end", {}, true};
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) pairs.rules.push_back("/" + std::string{a, b} + "..$/");
    out.push_back(pairs);
    // Some 20,000 states: about a second in WebKit.
    Family windows{"windows of one to three characters before the end, over two-letter heads", {}, true};
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            for (const char* end : {"$", ".$", "..$"}) windows.rules.push_back("/" + std::string{a, b} + "x" + end + "/");
    out.push_back(windows);
    // Some 38,000 states: about two seconds in WebKit.
    Family eight{"eight classes after a head", {}, true};
    for (int i = 0; i < 48; ++i) {
        const std::string head = i < 26 ? std::string(1, static_cast<char>('a' + i)) : std::string{'z', static_cast<char>('a' + i - 26)};
        eight.rules.push_back("/" + head + repeated("[" + head + "q]", 8) + "$/");
    }
    out.push_back(eight);
    Family sites{"one filter on many sites", {}, true};
    for (int i = 0; i < 300; ++i)
        sites.rules.push_back("/a" + repeated("[ab]", 11) + "$/$domain=site" + std::to_string(i) + ".example");
    out.push_back(sites);
    return out;
}

// What the converter keeps of each family, in a blocker of its own, WebKit compiles (a
// compile held for minutes ends the test at CTest's time-out); a family WebKit compiles
// in a few seconds is kept whole, and every rule left out is named with why. The times are
// printed beside the counts; bench/ holds the sweep over sizes.
TEST(PatternCostAgainstWebKit, FamiliesOfRulesCheapAloneAreBoundedTogether) {
    testing::TempDir dir;
    const platform::ContentFilterCompiler compiler{dir.path() / "store"};
    for (const auto& family : cheapAloneFamilies()) {
        SCOPED_TRACE(family.name);
        const auto result = ContentBlockerConverter().convertArray(family.rules, SafariVersion::Case::safari26, false);
        for (const auto& rule : result.refusedRules)
            EXPECT_TRUE(rule.reason.starts_with("URL pattern too complex: ")) << rule.ruleText << ": " << rule.reason;
        if (family.allKept)
            EXPECT_TRUE(result.refusedRules.empty());
        else
            EXPECT_GE(result.refusedRules.size(), 4u);  // six together held WebKit more than five minutes

        const auto started = std::chrono::steady_clock::now();
        const auto outcome = compiler.compile("family", result.safariRulesJSON);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(outcome.ok) << outcome.error;
        std::cout << family.name << ": " << result.safariRulesCount << " entries kept, " << result.refusedRules.size()
                  << " rules refused; WebKit compiled them in " << seconds << " s\n";
    }
}

}  // namespace
}  // namespace tessiva::converter
