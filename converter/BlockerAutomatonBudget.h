#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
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
// to their last repeated one (UrlFilterAutomaton::split); its compile takes some 40 to
// 65 microseconds a state of those automata, whatever their shape. Filters each cheap
// alone multiply inside one: six of a negated class nine times between two copies of
// one character held a compile for minutes. So every filter that is not plain text joins
// its group's automaton in the order of the rules, and what the groups grow past their
// plain filters' states is taken from one allowance for the blocker, kAllowance states:
// the rule whose filters would pass it is refused by name and its filters taken back,
// so what a rule costs never depends on the rules refused before it. Runs of rules are
// admitted together while they fit (one count for a run), so a family that fits costs a
// few counts, not one a rule.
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

    // Calls take(filter, caseSensitive, frame) for each url filter of the entry: its
    // url-filter and its frame-url patterns.
    template <class Take>
    static void forEachFilter(const BlockerEntry& entry, const Take& take) {
        const auto& t = entry.trigger;
        if (t.urlFilter) take(*t.urlFilter, t.caseSensitive.value_or(false), false);
        for (const OptionalStrings* frames : {&t.ifFrameUrl, &t.unlessFrameUrl})
            if (*frames)
                for (const std::string& pattern : **frames) take(pattern, false, true);
    }

    // Whether WebKit's automaton of the filter grows with it like text: after its head
    // it holds only characters and classes of separators, nothing repeated.
    static bool isPlain(std::string_view filter);
    // The same for the filter the converter writes of a filter pattern (not a regular
    // expression): text, wildcards, anchors and a class for each separator mark, so it
    // is plain with a few separator marks at most. Counting them costs far less than
    // reading the filter.
    static bool isPlainPattern(std::string_view pattern);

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
    // The same for each rule of `rules` in order (each the filters of one rule): what
    // admit() would answer rule after rule, found with a count for each run of rules that
    // fits and each rule refused. A stop request ends it at once: only the first
    // `reached` rules are answered then.
    struct Answers {
        std::vector<std::optional<std::string>> refusals;
        std::size_t reached = 0;
    };
    Answers admitInOrder(std::span<const std::vector<Filter>> rules, std::stop_token stop = {});

    // Measured with WebKitGTK's own compile of generated families of filters (bench:
    // tessiva_converter_bench_families): 40 to 65 microseconds a state, whatever the
    // family, so this many states added to a blocker's automata cost it some 3 to 4 s.
    static constexpr std::size_t kAllowance = std::size_t{1} << 16;
    // No group is counted past this many states (a group of plain filters alone may be
    // that large), nor built of more bytes of filters.
    static constexpr std::size_t kMostCountedStates = std::size_t{1} << 18;
    static constexpr std::size_t kMostGroupBytes = std::size_t{1} << 20;
    // The most work all the counts of one blocker do together (lastCountWork), which
    // bounds the conversion's time whatever its rules (some two seconds on this machine's
    // kind of hardware): past it, each further rule that would need a count is refused
    // with kCountSpent.
    static constexpr std::size_t kMostCountWork = std::size_t{1} << 24;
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
    // What a run of rules changed, to take it back.
    struct Touched {
        Group* group;
        UrlFilterAutomaton::Mark mark;
        std::size_t bytes, states;
        bool grown = false;  // a filter new to it came
    };
    std::optional<std::string> tryRun(std::span<const std::vector<Filter>> run, std::stop_token stop);
    std::optional<std::string> aloneRefusal(const std::vector<Filter>& filters);
    std::optional<std::size_t> count(Group& group, std::size_t most, std::stop_token stop);
    Group& groupOf(const Filter& filter);
    const std::string& key(std::string_view filter, bool caseSensitive, bool frame);
    static std::string identity(std::string_view filter, bool caseSensitive);

    std::map<std::string, Group, std::less<>> groups_;
    std::unordered_map<std::string, std::uint32_t> actions_;
    std::size_t spent_ = 0;  // of kAllowance
    UrlFilterAutomaton reader_{false};  // reads the filters' heads
    UrlFilterAutomaton alone_{false};   // counts a filter alone
    std::size_t work_ = 0;              // states found and places read by all counts so far
    std::string key_;
    std::vector<Touched> touched_;
    std::unordered_map<const Group*, std::size_t> touchedAt_;
    std::unordered_set<std::string> fitsAlone_;  // filters counted alone and under the allowance
    std::vector<std::pair<Group*, std::string>> heldNow_;  // identities a run added
};

}  // namespace tessiva::converter
