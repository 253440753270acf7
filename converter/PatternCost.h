#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "converter/UrlFilterAutomaton.h"

namespace tessiva::converter::PatternCost {

// What WebKit's compile of a url filter costs. WebKit makes a deterministic automaton of
// the filters of a blocker (UrlFilterAutomaton); its compile time grows with the square
// of the states, and a filter whose character classes or "." may be passed from several
// starts at once doubles them with each such place. Measured with WebKitGTK on this
// machine's kind of hardware, an automaton of 32768 states alone took about a second, of
// 131072 states 16 s; a filter that alone makes 12290 states, beside EasyList's other
// filters that WebKit matches with it, held the blocker's compile 140 s.
//
// Each url filter is counted as WebKit reads it, the count stopping past kMostStates.
// Those of more than kPlainStates, and those whose fixed tail (the part WebKit matches
// together with the tails of the other filters that share the rest) grows the automaton
// more than text does, are counted again beside the blocker's other filters, and what
// they add to the square of the states is bounded for the whole blocker
// (BlockerAutomatonBudget).
inline constexpr std::size_t kMostRepetitions = 100;
inline constexpr std::size_t kMostStates = 32768;
inline constexpr std::size_t kPlainStates = 1024;
// A pattern longer than this is refused before it is counted: nothing real comes near
// (WebKit refuses one of a megabyte outright), and counting it would hold memory in
// proportion.
inline constexpr std::size_t kMostPatternBytes = 65536;

// How each refusal for cost begins.
inline constexpr std::string_view kRefusalStart = "URL pattern too complex: ";

// A regular expression as written between the slashes: thousands of "*", "+" or "?"
// kept a compile going for minutes and gigabytes, so more than kMostRepetitions are
// refused before anything is built, as is one longer than kMostPatternBytes.
std::optional<std::string> regexRefusal(std::string_view regex);

// A filter pattern (with its "||", "|", "^" and "*" marks): its wildcards and length are
// bounded as above, and one reading tells whether the url filter made of it is small for
// sure.
struct FilterPatternCost {
    std::optional<std::string> refusal;
    bool countFilter = false;  // the url filter must be counted (countUrlFilter)
    bool plainTail = false;
};
FilterPatternCost ofFilterPattern(std::string_view pattern);

// The count of one url filter as WebKit reads it.
struct UrlFilterCost {
    std::optional<std::string> refusal;
    // Set when the filter must also be counted beside the blocker's other filters: its
    // own states.
    std::optional<std::size_t> shared;
};

// Counts url filters one after another, reusing its memory.
class UrlFilterCounter {
public:
    // `plainTail`: the filter's tail is known to be plain already (UrlFilterBound).
    UrlFilterCost count(std::string_view filter, bool caseSensitive, bool plainTail = false);

private:
    UrlFilterAutomaton automaton_{false};
};

// The refusal of a filter whose automaton, alone or beside others, would pass `most`.
std::string tooManyStates(std::size_t most, bool besideOthers);

}  // namespace tessiva::converter::PatternCost
