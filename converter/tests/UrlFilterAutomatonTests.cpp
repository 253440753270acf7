#include <gtest/gtest.h>

#include <array>
#include <random>

#include "converter/PatternCost.h"
#include "converter/SimpleRegex.h"
#include "converter/UrlFilterAutomaton.h"
#include "converter/UrlFilterBound.h"
#include "testsupport/RepeatedText.h"

namespace tessiva::converter {
namespace {

using testing::repeated;

std::optional<std::size_t> statesOf(const std::vector<std::string>& filters, bool caseSensitive = false,
                                    std::size_t most = 1 << 20) {
    UrlFilterAutomaton automaton;
    for (const auto& filter : filters) automaton.add(filter, caseSensitive);
    return automaton.deterministicStates(most);
}

struct StatesRow {
    std::vector<std::string> filters;
    std::size_t states;
};

// The states of the deterministic automaton, with the state before the first character:
// text without "^" is matched from every start, as WebKit puts ".*" in front of it, and
// a class or "." that a match may reach from several starts doubles them.
TEST(UrlFilterAutomaton, CountsTheStatesOfTheAutomatonAsWebKitReadsTheFilters) {
    const StatesRow rows[] = {
        {{"abc"}, 5},
        {{"^abc"}, 4},
        // What WebKit rewrites first: ".*" written in front, a ".*" or an optional term at
        // the end, ".*$" at the end.
        {{".*abc"}, 5},
        {{"(.*)abc"}, 5},
        {{"abc.*"}, 5},
        {{"abc.*$"}, 5},
        {{"ab(c)?"}, 4},
        {{"a" + repeated("[ab]", 10) + "$"}, 2050},
        {{"a" + repeated("[ab]", 14) + "$"}, 32770},
        // A broad or optional piece first hides nothing.
        {{"a?c" + repeated("[cd]", 10) + "$"}, 2051},
        {{".c" + repeated("[cd]", 10) + "$"}, 2050},
        {{"a" + repeated(".", 7) + "x$"}, 386},
        // A class that no start it meets can pass stays linear.
        {{"a" + repeated("[^a]", 11)}, 14},
        {{R"(^[^:]+://+([^:/]+\.)?example\.com[/:])"}, 19},
        {{"(ab)+c"}, 5},
        {{"x(a[ab])*y"}, 6},
        // Filters matched together multiply what each makes alone…
        {{"a" + repeated(".", 7) + "x$", "b" + repeated(".", 7) + "y$", "c" + repeated(".", 7) + "z$"}, 114692},
        // …and the same filter twice is one.
        {{"a" + repeated(".", 7) + "x$", "a" + repeated(".", 7) + "x$"}, 386},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filters.front());
        EXPECT_EQ(statesOf(row.filters), row.states);
    }
}

TEST(UrlFilterAutomaton, LettersAreOneCharacterOrTwoAsTheCaseRuleSays) {
    EXPECT_EQ(statesOf({"a", "A"}, false), 3u);
    EXPECT_EQ(statesOf({"a", "A"}, true), 4u);
    EXPECT_EQ(statesOf({"[aA]"}, true), statesOf({"a"}, false));
}

TEST(UrlFilterAutomaton, TheCountStopsPastItsBound) {
    const std::string filter = "a" + repeated("[ab]", 20) + "$";  // 2^21 states
    EXPECT_EQ(statesOf({filter}, false, 32768), std::nullopt);
    EXPECT_EQ(statesOf({"a" + repeated("[ab]", 14) + "$"}, false, 32770), 32770u);
    EXPECT_EQ(statesOf({"a" + repeated("[ab]", 14) + "$"}, false, 32769), std::nullopt);
}

TEST(UrlFilterAutomaton, ACountedAutomatonEmptiedCountsTheNextFilterAlone) {
    UrlFilterAutomaton automaton(false);
    automaton.add("a" + repeated("[ab]", 10) + "$", false);
    EXPECT_EQ(automaton.deterministicStates(1 << 20), 2050u);
    automaton.clear();
    automaton.add("abc", false);
    EXPECT_EQ(automaton.deterministicStates(1 << 20), 5u);
    EXPECT_EQ(automaton.places(), 4u);
}

struct SplitRow {
    std::string filter;
    bool caseSensitive;
    std::string head;
    std::string tail;
};

// WebKit builds one automaton for the filters that share their terms up to the last
// one that is not fixed in length; every spelling of the same terms shares it.
TEST(UrlFilterAutomaton, SplitsAFilterWhereWebKitGroupsItWithOthers) {
    const SplitRow rows[] = {
        {"abc", false, ".*", "abc"},
        {".*abc", false, ".*", "abc"},
        {"(.*)abc", false, ".*", "abc"},
        {"abc.*", false, ".*", "abc"},
        {"^abc", false, "", "abc"},
        {"^a.*bc$", false, "a.*", "bc$"},
        {R"(^[^:]+://+([^:/]+\.)?ads\.example[/:])", false, R"([^:]+://+([^:/]+\.)?)", R"(ads\.example[/:])"},
        {"^ab.*c", true, "ab.*\x01", "c"},
        {"^\\/.*c", true, "\\/.*", "c"},
        {"a(bc)d", false, ".*", "a(bc)d"},
        {"a(bc)?d", false, ".*a(bc)?", "d"},
        {R"(^[^:]+://+([^:/]+\.)?)", false, "[^:]+://+", ""},
        {R"(^[^:]+://+([^:/]+\.)?a.*b)", false, R"([^:]+://+([^:/]+\.)?a.*)", "b"},
    };
    const UrlFilterAutomaton reader(false);
    std::string head;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        const auto split = UrlFilterAutomaton::split(row.filter, row.caseSensitive);
        EXPECT_EQ(split.head, row.head);
        EXPECT_EQ(split.tail, row.tail);
        reader.headOf(row.filter, row.caseSensitive, head);
        EXPECT_EQ(head, row.head);
    }
}

// Patterns of the marks a list writes, made at random: the bound one reading gives is
// never below the count, for either filter a "^" at the end makes and either case rule,
// and a tail it calls plain grows the automaton at most four times as text does.
TEST(UrlFilterBound, NeverBelowTheCountOfGeneratedPatterns) {
    std::mt19937 random(93);
    const std::string alphabet = "ab..:/&?*^|-xa.";
    std::size_t checked = 0;
    for (int n = 0; n < 6000; ++n) {
        std::string pattern = std::array<const char*, 3>{"", "|", "||"}[random() % 3];
        const std::size_t length = 1 + random() % 18;
        for (std::size_t i = 0; i < length; ++i) pattern += alphabet[random() % alphabet.size()];
        // Repeated pieces make the borders a bound must see.
        if (random() % 4 == 0) pattern += pattern.substr(pattern.size() / 2);
        const UrlFilterBound bound = boundOfFilterPattern(pattern);
        if (!bound.states) continue;
        const std::string regex = SimpleRegex::createRegexText(pattern);
        std::vector<std::string> filters{regex};
        if (auto split = SimpleRegex::splitAlternateRegexEndSeparator(regex)) filters = {(*split)[0], (*split)[1]};
        for (const auto& filter : filters) {
            for (const bool caseSensitive : {false, true}) {
                SCOPED_TRACE(pattern + " → " + filter);
                ++checked;
                UrlFilterAutomaton automaton(false);
                automaton.add(filter, caseSensitive);
                EXPECT_TRUE(automaton.deterministicStates(*bound.states)) << "more than " << *bound.states;
                if (!bound.plainTail) continue;
                const std::string tail(automaton.lastTail());
                automaton.clear();
                automaton.add(tail, caseSensitive);
                EXPECT_TRUE(automaton.deterministicStates(4 * (automaton.places() + 1))) << "tail " << tail;
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

struct BoundRow {
    std::string pattern;
    std::size_t wildcards;
    bool small;  // within the bound below which no count is needed
};

// The forms lists write most are read in one pass and found small.
TEST(UrlFilterBound, TheCommonFormsAreSmallAtOnce) {
    const BoundRow rows[] = {
        {"||ads.example^", 0, true},
        {"||ads.example/banner/*/img.gif", 1, true},
        {"||cdn.example/" + repeated("x", 200) + "^", 0, true},
        {"/banner/ad.js|", 0, true},
        {"|https://ads.example/*&ref=", 1, true},
        {"||log-*.tracker.example^", 1, true},
        {"||google.*/search?q=*&oq=*", 3, true},
        {"/x" + repeated("^y", 12), 0, false},
        {"||host.example/" + repeated("*a", 40), 40, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        const auto bound = boundOfFilterPattern(row.pattern);
        EXPECT_EQ(bound.wildcards, row.wildcards);
        ASSERT_TRUE(bound.states);
        EXPECT_EQ(*bound.states <= PatternCost::kPlainStates, row.small) << *bound.states;
    }
}

}  // namespace
}  // namespace tessiva::converter
