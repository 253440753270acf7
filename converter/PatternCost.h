#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::PatternCost {

// What a pattern may cost before anything is built of it. What WebKit's compile of the
// url filters costs is counted per blocker, where WebKit builds its automata
// (BlockerAutomatonBudget); these bounds only keep that count's input small.
inline constexpr std::size_t kMostRepetitions = 100;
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

// A filter pattern (with its "||", "|", "^" and "*" marks): more than kMostRepetitions
// wildcards, or more than kMostPatternBytes.
std::optional<std::string> filterPatternRefusal(std::string_view pattern);

// The refusal of a filter whose automaton, alone or beside the blocker's others, would
// pass `most` states.
std::string tooManyStates(std::size_t most, bool besideOthers);

}  // namespace tessiva::converter::PatternCost
