#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "converter/BlockerEntry.h"
#include "converter/UrlFilterAutomaton.h"

namespace tessiva::converter {

// The automata WebKit builds of one blocker's url filters, counted as it builds them.
// WebKit makes one automaton of all the filters of a blocker that share their terms up
// to their last repeated one (UrlFilterAutomaton::split), and its compile grows with
// that automaton's states. Filters each cheap alone multiply inside it: six of a
// negated class nine times between two copies of one character held a compile for
// minutes. So every filter that is not plain text is added to its group's automaton in
// the order of the rules, and the group is counted again, the count stopping at
// kMostGroupStates: the rule whose filter would carry its group past that is refused,
// by name, and its filter taken back, so what a rule costs never depends on the rules
// refused before it. Plain filters (text and separator classes) grow an automaton
// like text and are added to the groups they share without a count of their own.
//
// Memory: each group holds its filters' places (some tens of bytes a byte of filter,
// kMostGroupBytes of filters at most) and a count holds at most
// UrlFilterAutomaton::kMostStatePlaces places, 64 MB, whatever the list holds.
class BlockerAutomatonBudget {
public:
    struct Filter {
        std::string text;
        bool caseSensitive = false;
        bool frame = false;       // a frame-url pattern: WebKit matches those apart
        std::uint32_t action = 0;  // what a match does (actionOf)
        bool operator==(const Filter&) const = default;
    };

    // Whether WebKit's automaton of the filter grows with it like text: after its head
    // it holds only characters and classes of separators, nothing repeated.
    static bool isPlain(std::string_view filter);

    // Keeps the group of a filter to be admitted; the others' filters of other groups
    // are not kept.
    void keepGroupOf(const Filter& filter);

    // One name for each different action and condition an entry carries, all but its
    // url filter: WebKit merges the ends of filters only when they lead to the same.
    std::uint32_t actionOf(const BlockerEntry& entry);

    // One of the blocker's other filters, of `entry`; kept when it shares a group with a
    // counted one.
    void addOther(std::string_view filter, bool caseSensitive, bool frame, const BlockerEntry& entry);

    // Whether the filters of one rule fit, all or none: nothing when they do, and then
    // they stay; else why not.
    std::optional<std::string> admit(const std::vector<Filter>& filters);

    // Calibrated with WebKitGTK's own compile of generated families of filters: a group
    // of this many states compiles in a few seconds, and the compile's time grows with
    // about the square of the states. So what the counted filters add to the square of
    // their groups' states is taken from one allowance for the whole blocker, the square
    // of kMostGroupStates.
    static constexpr std::size_t kMostGroupStates = std::size_t{1} << 15;
    static constexpr std::uint64_t kAllowance = std::uint64_t{kMostGroupStates} * kMostGroupStates;
    // No group is counted past this many states (a group of plain filters alone may be
    // that large), nor built of more bytes of filters.
    static constexpr std::size_t kMostCountedStates = std::size_t{1} << 18;
    static constexpr std::size_t kMostGroupBytes = std::size_t{1} << 20;
    // The most places all the counts of one blocker read together (lastCountWork), which
    // bounds the conversion's time whatever its rules (some two seconds on this machine's
    // kind of hardware): past it, each further rule that would need a count is refused
    // with kCountSpent.
    static constexpr std::size_t kMostCountWork = std::size_t{1} << 25;
    static constexpr std::string_view kCountSpent =
        "the blocker's rules that need counting took all the time the conversion allows them";

private:
    struct Group {
        UrlFilterAutomaton automaton;
        std::size_t bytes = 0;
        std::unordered_set<std::string> held;  // the texts of its filters (identity)
        std::optional<std::size_t> base;        // its states before a counted filter came
        std::size_t states = 0;                 // its states now, once `base` is known
    };
    std::optional<std::size_t> count(Group& group, std::size_t most) const;
    const std::string& key(std::string_view filter, bool caseSensitive, bool frame);
    static std::string identity(std::string_view filter, bool caseSensitive);

    std::map<std::string, Group, std::less<>> groups_;
    std::unordered_map<std::string, std::uint32_t> actions_;
    std::uint64_t spent_ = 0;  // of kAllowance
    UrlFilterAutomaton reader_{false};  // reads the filters' heads
    UrlFilterAutomaton alone_{false};   // counts a filter alone
    std::size_t work_ = 0;              // states found and places read by all counts so far
    std::string key_;
};

}  // namespace tessiva::converter
