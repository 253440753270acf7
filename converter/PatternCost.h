#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::PatternCost {

// What WebKit's compile of one URL pattern costs, estimated from the pattern as the
// list wrote it (not from the regular expression the converter makes of it, whose own
// pieces cost the same for every rule). WebKit turns the patterns of a blocker into
// automata whose states are sets of the places a match may have reached. Two things
// make them grow:
// - each "*", "+" or "?" (a wildcard of a filter pattern, a repetition of a regular
//   expression): thousands of them kept a compile going for minutes and gigabytes;
// - each character class or "." that a match may reach from several starts and that
//   some of those starts cannot pass: every such place doubles the states, since the
//   automaton must tell apart which starts are still alive. «/a[ab][ab]…$/» with 16
//   classes took 43 s alone, and the time doubles with each class. A pattern that can
//   start a match anywhere (no "^" or "|" before it) or after a wildcard is such a
//   start; a class wholly inside or wholly outside what starts the match is not.
// Alternation («a|b») is refused before this (WebKit has none).
inline constexpr std::size_t kMostRepetitions = 100;
inline constexpr std::size_t kMostDoublings = 10;

struct Cost {
    std::size_t repetitions = 0;
    std::size_t doublings = 0;
};

// A regular expression as written between the slashes.
Cost ofRegex(std::string_view regex);
// A filter pattern with its "||", "|", "^" and "*" marks.
Cost ofFilterPattern(std::string_view pattern);

// How each refusal for cost begins.
inline constexpr std::string_view kRefusalStart = "URL pattern too complex: ";

// Why a pattern of that cost is refused, or nothing.
std::optional<std::string> refusal(const Cost& cost);
// The same for a filter pattern, reading it only as far as a refusal needs: most
// patterns hold no wildcard and at most one "^".
std::optional<std::string> filterPatternRefusal(std::string_view pattern);

}  // namespace tessiva::converter::PatternCost
