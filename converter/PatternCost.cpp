/*
 * Judges patterns by plain text counts, length before repetitions, and words the refusals. No
 * value means the pattern is within the bounds, and each message begins with kRefusalStart.
 */
#include "converter/PatternCost.h"

#include <algorithm>

namespace tessiva::converter::PatternCost {

namespace {

std::string tooManyRepetitions(std::size_t count) {
    return std::string(kRefusalStart) + std::to_string(count) + " wildcards or repetitions, at most " +
           std::to_string(kMostRepetitions);
}

std::string tooLong(std::string_view pattern) {
    return std::string(kRefusalStart) + std::to_string(pattern.size()) + " bytes, at most " +
           std::to_string(kMostPatternBytes);
}

}  // namespace

// Counts repetition signs in one pass, leaving out escaped ones and those inside a character
// class. "a\*[*+]b.*" counts 1, and "a*?" counts 2 since each sign adds one.
std::optional<std::string> regexRefusal(std::string_view regex) {
    if (regex.size() > kMostPatternBytes) return tooLong(regex);
    std::size_t repetitions = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < regex.size(); ++i) {
        const char c = regex[i];
        if (c == '\\') {
            // The skip also works inside a class, so the "\]" in "[\]*]" does not close it.
            ++i;
        } else if (inClass) {
            inClass = c != ']';
        } else if (c == '[') {
            inClass = true;
        } else if (c == '*' || c == '+' || c == '?') {
            ++repetitions;
        }
    }
    if (repetitions > kMostRepetitions) return tooManyRepetitions(repetitions);
    return std::nullopt;
}

// Here each "*" counts, even after a backslash. A count equal to the bound still passes.
std::optional<std::string> filterPatternRefusal(std::string_view pattern) {
    if (pattern.size() > kMostPatternBytes) return tooLong(pattern);
    const auto wildcards = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '*'));
    if (wildcards > kMostRepetitions) return tooManyRepetitions(wildcards);
    return std::nullopt;
}

std::string tooManyStates(std::size_t most, bool besideOthers) {
    return std::string(kRefusalStart) + "WebKit's automaton for it" +
           (besideOthers ? " beside the blocker's other rules" : "") + " would pass " + std::to_string(most) + " states";
}

}  // namespace tessiva::converter::PatternCost
