#include "converter/PatternCost.h"

#include "converter/UrlFilterBound.h"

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

std::optional<std::string> regexRefusal(std::string_view regex) {
    if (regex.size() > kMostPatternBytes) return tooLong(regex);
    std::size_t repetitions = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < regex.size(); ++i) {
        const char c = regex[i];
        if (c == '\\') {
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

FilterPatternCost ofFilterPattern(std::string_view pattern) {
    FilterPatternCost out;
    if (pattern.size() > kMostPatternBytes) {
        out.refusal = tooLong(pattern);
        return out;
    }
    const UrlFilterBound bound = boundOfFilterPattern(pattern);
    if (bound.wildcards > kMostRepetitions) {
        out.refusal = tooManyRepetitions(bound.wildcards);
        return out;
    }
    out.countFilter = !bound.states || *bound.states > kPlainStates || !bound.plainTail;
    out.plainTail = bound.plainTail;
    return out;
}

UrlFilterCost UrlFilterCounter::count(std::string_view filter, bool caseSensitive, bool plainTail) {
    UrlFilterCost out;
    automaton_.clear();
    automaton_.add(filter, caseSensitive);
    const auto states = automaton_.deterministicStates(kMostStates);
    if (!states) {
        out.refusal = tooManyStates(kMostStates, false);
        return out;
    }
    if (*states > kPlainStates) {
        out.shared = *states;
        return out;
    }
    if (plainTail) return out;
    // The tail counted alone, as if a ".*" fed it, against text of its length and two
    // states for each class.
    const std::string_view tail = automaton_.lastTail();
    automaton_.clear();
    automaton_.add(tail, caseSensitive);
    const std::size_t slack = automaton_.places() + 2 + 2 * automaton_.classPlaces();
    if (!automaton_.deterministicStates(slack)) out.shared = *states;
    return out;
}

std::string tooManyStates(std::size_t most, bool besideOthers) {
    return std::string(kRefusalStart) + "WebKit's automaton for it" +
           (besideOthers ? " beside the blocker's other rules" : "") + " would pass " + std::to_string(most) +
           " states";
}

}  // namespace tessiva::converter::PatternCost
