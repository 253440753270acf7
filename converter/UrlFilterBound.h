#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessiva::converter {

// What one reading of a filter pattern (with its "||", "|", "^" and "*" marks) proves of
// the automaton WebKit makes of the url filter the converter writes for it
// (UrlFilterAutomaton): of either filter, when a "^" at the end makes two.
struct UrlFilterBound {
    std::size_t wildcards = 0;  // its "*"
    // At most this many states; nothing for a pattern with more wildcards than the
    // reading keeps track of, or with a byte outside ASCII (the rule fails anyway).
    std::optional<std::size_t> states;
    // The fixed tail after the last wildcard (the part WebKit matches together with the
    // tails of the other filters that share the rest) grows an automaton no more than
    // four times text of its length does: its separators can be matched in at most four
    // ways in all, so the states a match of it may be in at each place stay few.
    bool plainTail = false;
};

UrlFilterBound boundOfFilterPattern(std::string_view pattern);

}  // namespace tessiva::converter
