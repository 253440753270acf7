#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/UrlFilterAutomaton.h"

namespace tessiva::converter {

// What the costly url filters of one blocker may add to WebKit's compile of it. WebKit
// builds one automaton for all the filters of a blocker that share their terms up to
// their last repeated one (UrlFilterAutomaton::split), and its time grows with the square
// of the states. A filter of broad classes that is harmless alone can multiply the
// states of the other filters it is matched with (EasyList's 1028 filters without a
// wildcard make 8133 states; with «a.{10}x$», of 3074 states alone, 257207), and many
// costly filters add up. So each costly filter is counted beside the others of its
// automaton, in the order of the rules, and what it adds to the square of the states is
// taken from one allowance for the whole blocker, the square of
// PatternCost::kMostStates: a rule that does not fit is refused.
class BlockerAutomatonBudget {
public:
    struct Filter {
        std::string text;
        bool caseSensitive = false;
        bool frame = false;  // a frame-url pattern: WebKit matches those apart
        bool operator==(const Filter&) const = default;
    };

    // `costly`: the filters of every rule that is to be admitted.
    explicit BlockerAutomatonBudget(const std::vector<Filter>& costly);

    // One of the blocker's other filters; kept when it shares an automaton with a
    // costly one.
    void addOther(std::string_view filter, bool caseSensitive, bool frame);

    // Whether the costly filters of one rule fit, all or none: nothing when they do,
    // and then they stay; else why not.
    std::optional<std::string> admit(const std::vector<Filter>& filters);

    // The most states one automaton is counted to before it is taken as too large, and
    // the most bytes of filters it is built from.
    static constexpr std::size_t kMostGroupStates = std::size_t{1} << 20;
    static constexpr std::size_t kMostGroupBytes = std::size_t{1} << 20;

private:
    struct Group {
        std::vector<Filter> filters;  // the others first, then the admitted costly ones
        std::size_t bytes = 0;
        bool counted = false;
        std::optional<std::size_t> states;  // nothing: too large to count
        UrlFilterAutomaton automaton;       // of `filters`, once counted
    };
    // Which automaton the filter is matched in, into `key_`.
    const std::string& key(std::string_view filter, bool caseSensitive, bool frame);
    static void rebuild(Group& group);

    std::map<std::string, Group, std::less<>> groups_;
    std::uint64_t room_;
    UrlFilterAutomaton reader_{false};  // reads the filters' heads
    std::string key_;
};

}  // namespace tessiva::converter
