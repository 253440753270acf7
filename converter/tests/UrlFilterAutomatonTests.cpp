#include <gtest/gtest.h>

#include <stop_token>

#include "converter/UrlFilterAutomaton.h"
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
        {{"a" + repeated(".", 7) + "x$", "b" + repeated(".", 7) + "y$", "c" + repeated(".", 7) + "z$"}, 114690},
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

TEST(UrlFilterAutomaton, ACountStopsAtAStopRequest) {
    std::stop_source stop;
    stop.request_stop();
    // A count of few places and one of many.
    for (const std::string& filter : {"a" + repeated("[ab]", 10) + "$", repeated("[^/]", 130) + "x"}) {
        UrlFilterAutomaton automaton;
        automaton.add(filter, false);
        EXPECT_EQ(automaton.deterministicStates(1 << 22, stop.get_token()), std::nullopt);
        EXPECT_NE(automaton.deterministicStates(1 << 22), std::nullopt);
    }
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

struct HeadTailRow {
    std::string filter;
    bool caseSensitive;
    std::string head;
    std::string tail;
};

// WebKit builds one automaton for the filters that share their terms up to the last
// one that is not fixed in length; every spelling of the same terms shares it.
TEST(UrlFilterAutomaton, SplitsAFilterWhereWebKitGroupsItWithOthers) {
    const HeadTailRow rows[] = {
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

std::vector<std::string> letterPairs(std::string_view end, char lastFirst = 'z') {
    std::vector<std::string> out;
    for (char a = 'a'; a <= lastFirst; ++a)
        for (char b = 'a'; b <= 'z'; ++b) out.push_back(std::string{a, b} + std::string(end));
    return out;
}

// WebKit merges the ends of filters that match alike and lead to the same action: the
// 676 filters "aa..$" … "zz..$" of one action compile at once, of 676 actions not in
// minutes, as each then needs its own ends.
TEST(UrlFilterAutomaton, FiltersThatEndAlikeWithOneActionShareTheirEnds) {
    const auto statesWithActions = [](const std::vector<std::string>& filters, bool distinct, std::size_t most = 1 << 20) {
        UrlFilterAutomaton automaton;
        std::uint32_t action = 0;
        for (const auto& filter : filters) automaton.add(filter, false, distinct ? action++ : 0);
        return automaton.deterministicStates(most);
    };
    EXPECT_EQ(statesWithActions(letterPairs("..$"), false), 136u);
    EXPECT_EQ(statesWithActions(letterPairs("..$", 'h'), true, 30000), std::nullopt);
    // Different ends share nothing whatever the action.
    const std::vector<std::string> differentEnds{"a" + repeated(".", 7) + "x", "b" + repeated(".", 7) + "y"};
    EXPECT_EQ(statesWithActions(differentEnds, false), statesWithActions(differentEnds, true));
}

TEST(UrlFilterAutomaton, FiltersAddedAfterAMarkAreTakenBack) {
    UrlFilterAutomaton automaton;
    automaton.add("ab[cd]x", false);
    automaton.add("abq", false, 1);
    const auto before = automaton.deterministicStates(1 << 20);
    const auto mark = automaton.mark();
    automaton.add("ab" + repeated(".", 9) + "z$", false, 2);
    automaton.add("abq", false, 3);
    EXPECT_GT(automaton.deterministicStates(1 << 20), before);
    automaton.rollback(mark);
    EXPECT_EQ(automaton.deterministicStates(1 << 20), before);
    // The terms it shares are found again after the rollback.
    automaton.add("abq", false, 1);
    EXPECT_EQ(automaton.deterministicStates(1 << 20), before);
}

}  // namespace
}  // namespace tessiva::converter
