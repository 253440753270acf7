#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter {

// The automaton WebKit's content-extension compiler makes of url filters, built the way
// it reads them, to count the states its compile must find. WebKit takes a small subset
// of regular expressions (no alternation, no counted repetition, no back-references;
// "^" only first, "$" only last), matches a filter anywhere in the address unless it
// begins with "^" (as if it began with ".*"), reads ASCII only, with the end of the
// address as one more character that "$" matches, and without
// "url-filter-is-case-sensitive" takes each letter in either case. Before building, it
// rewrites each filter: every ".*" alike becomes one ".*", a second one right after a
// first goes, a filter without "^" gets ".*" in front, and one that does not end with
// "$" loses the terms at its end that may match nothing. Filters that begin with the
// same terms share them, as in WebKit's prefix tree. WebKit then makes the automaton
// deterministic, each state being the set of places a match may have reached: that set
// is what grows, and the compile's time grows with the square of the states.
//
// The filters must be in that subset (checked with SafariRegex::isSupported, or made by
// the converter); a byte outside it is read as itself.
class UrlFilterAutomaton {
public:
    // `shareTerms`: filters that begin with the same terms share them, as in WebKit's
    // prefix tree; an automaton of one filter has nothing to share.
    explicit UrlFilterAutomaton(bool shareTerms = true);
    ~UrlFilterAutomaton();
    UrlFilterAutomaton(UrlFilterAutomaton&&) noexcept;
    UrlFilterAutomaton& operator=(UrlFilterAutomaton&&) noexcept;

    // Adds one url filter; filters added to one automaton are matched together, as WebKit
    // matches the filters that share an automaton. `action` names what a match of it does
    // (the entry's action and conditions): WebKit merges the ends of filters that match
    // alike and lead to the same actions, so filters that differ only before such a
    // shared end cost far less than ones that lead to different actions.
    void add(std::string_view filter, bool caseSensitive, std::uint32_t action = 0);
    // Empties the automaton, keeping its memory for the next filters.
    void clear();

    // What the automaton holds, to take back the filters added after it (rollback).
    struct Mark {
        std::size_t sets, follows, vertices, exits, texts, finals;
    };
    Mark mark() const;
    void rollback(const Mark& mark);

    // The number of states of the deterministic automaton, or nothing once it would have
    // more than `most`, or once the places its states hold together would pass
    // kMostStatePlaces: the count stops there, so its time and memory are bounded too.
    // It stops too, with nothing, at a stop request.
    std::optional<std::size_t> deterministicStates(std::size_t most, std::stop_token stop = {}) const;
    static constexpr std::size_t kMostStatePlaces = std::size_t{1} << 24;
    // What the last count did: the places every state found may reach, summed, and five
    // for each state; its time grows with it (some 0.1 microseconds a unit).
    std::size_t lastCountWork() const { return lastWork_; }

    // Places in the filters added, each a character, class or "." (shared ones once).
    std::size_t places() const { return sets_.size() - 1; }
    // Those that take more than one character (a letter in either case counts as one).
    std::size_t classPlaces() const;

    // WebKit builds one automaton for all the filters of a blocker that share their terms
    // up to and including their last term that is not fixed in length (a wildcard, a
    // term with "+", "*" or "?"), the tail after it being fixed in length. `head` names
    // that shared part, the same for every spelling of the same terms (with the case
    // rule when its letters depend on it); `tail` is the rest as the filter writes it.
    struct Split {
        std::string head;
        std::string_view tail;
        bool operator==(const Split&) const = default;
    };
    static Split split(std::string_view filter, bool caseSensitive);
    // The same head, reading the filter with this automaton's memory: no allocation once
    // warm, for splitting the filters of a blocker one after another.
    void headOf(std::string_view filter, bool caseSensitive, std::string& head) const;
    // The tail of the filter added last, as `split` gives it; valid while that filter is.
    std::string_view lastTail() const { return lastTail_; }

private:
    struct CharSet {
        std::uint64_t low = 0;   // characters 0-63; 0 stands for the end of the address
        std::uint64_t high = 0;  // characters 64-127
        bool operator==(const CharSet&) const = default;
    };
    class Reader;
    // A vertex of the prefix tree: where one more term of some filters leads. Vertex 0 is
    // the root.
    struct Vertex {
        std::uint32_t parent;
        std::uint32_t textFrom, textSize;  // its term, in texts_
        bool caseSensitive;                // the case rule, when the term has letters
        std::uint32_t exitsFrom, exitsTo;  // the places it may be left from, in exits_
        std::uint32_t placesFrom, placesTo;  // the places of its term, in sets_
    };
    std::optional<std::uint32_t> child(std::uint32_t parent, std::string_view text, bool caseSensitive) const;
    void addChild(Vertex vertex);
    using Follows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The pairs of places that follow each other once the vertices that match alike and
    // lead to the same actions are merged, as WebKit merges them.
    const Follows& mergedFollows() const;
    template <std::size_t Words>
    std::optional<std::size_t> smallStates(const Follows& follows, std::size_t most, const std::stop_token& stop) const;
    std::optional<std::size_t> largeStates(const Follows& follows, std::size_t most, const std::stop_token& stop) const;
    void indexChildren();

    bool shareTerms_;
    std::string_view lastTail_;
    // The terms of the filter being added, kept from one filter to the next.
    struct Terms;
    std::unique_ptr<Terms> terms_;
    // The sets and table of a count of a small automaton, kept from one count to the
    // next: an allocation in a conversion's heap costs more than most counts.
    mutable std::vector<std::uint64_t> smallStates_;
    mutable std::vector<std::uint32_t> smallSlots_;

    // Place 0 is where every match starts.
    std::vector<CharSet> sets_{CharSet{}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> follows_;
    std::vector<Vertex> vertices_{Vertex{0, 0, 0, false, 0, 1, 0, 1}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> finals_;  // vertex a filter ends at, its action
    mutable Follows merged_;
    mutable std::size_t lastWork_ = 0;
    std::vector<std::uint32_t> exits_{0};
    std::string texts_;
    std::vector<std::uint32_t> children_;  // vertices by parent and term; 0 is free
};

}  // namespace tessiva::converter
