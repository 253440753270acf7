#include "converter/PatternCost.h"

#include <cstdint>

namespace tessiva::converter::PatternCost {

namespace {

// A set of ASCII bytes (patterns that reach here are ASCII).
struct CharSet {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    static CharSet any() { return {~std::uint64_t{0}, ~std::uint64_t{0}}; }
    static CharSet of(unsigned char c) {
        CharSet set;
        set.add(c);
        return set;
    }
    void add(unsigned char c) {
        if (c < 64)
            low |= std::uint64_t{1} << c;
        else if (c < 128)
            high |= std::uint64_t{1} << (c - 64);
    }
    void addRange(unsigned char from, unsigned char to) {
        for (unsigned c = from; c <= to && c < 128; ++c) add(static_cast<unsigned char>(c));
    }
    void invert() {
        low = ~low;
        high = ~high;
    }
    // URL filters match letters in either case.
    void foldCase() {
        constexpr std::uint64_t kUpper = std::uint64_t{0x3FFFFFF} << 1;   // 'A'..'Z'
        constexpr std::uint64_t kLower = std::uint64_t{0x3FFFFFF} << 33;  // 'a'..'z'
        high |= ((high & kUpper) << 32) | ((high & kLower) >> 32);
    }
    bool meets(const CharSet& other) const { return ((low & other.low) | (high & other.high)) != 0; }
    bool within(const CharSet& other) const { return (low & ~other.low) == 0 && (high & ~other.high) == 0; }
};

// Follows where matches may start while the pattern is read piece by piece.
class Walk {
public:
    explicit Walk(bool startsAnywhere) : seeding_(startsAnywhere) {}

    // One character position (not repeated, or optional).
    void position(CharSet set) {
        set.foldCase();
        if (seeding_) {
            start_ = set;
            started_ = true;
            seeding_ = false;
        } else if (started_ && set.meets(start_) && !set.within(start_)) {
            // Some of the matches alive here may die at the next character, others not.
            ++cost_.doublings;
        }
    }
    // A repeated piece: past it, a match may go on from any character.
    void loop() {
        ++cost_.repetitions;
        seeding_ = true;
    }
    void optional() { ++cost_.repetitions; }
    const Cost& cost() const { return cost_; }

private:
    bool seeding_;
    bool started_ = false;
    CharSet start_;
    Cost cost_;
};

// "[…]" from the byte after "["; `i` ends on its "]".
CharSet readClass(std::string_view regex, std::size_t& i) {
    CharSet set;
    bool negated = false;
    if (i < regex.size() && regex[i] == '^') {
        negated = true;
        ++i;
    }
    int previous = -1;
    for (; i < regex.size() && regex[i] != ']'; ++i) {
        unsigned char c = static_cast<unsigned char>(regex[i]);
        if (c == '\\' && i + 1 < regex.size()) c = static_cast<unsigned char>(regex[++i]);
        if (c == '-' && previous >= 0 && i + 1 < regex.size() && regex[i + 1] != ']') {
            unsigned char to = static_cast<unsigned char>(regex[++i]);
            if (to == '\\' && i + 1 < regex.size()) to = static_cast<unsigned char>(regex[++i]);
            set.addRange(static_cast<unsigned char>(previous), to);
            previous = -1;
            continue;
        }
        set.add(c);
        previous = c;
    }
    if (negated) set.invert();
    return set;
}

}  // namespace

Cost ofRegex(std::string_view regex) {
    const bool anchored = !regex.empty() && regex.front() == '^';
    Walk walk(!anchored);
    for (std::size_t i = anchored ? 1 : 0; i < regex.size(); ++i) {
        const char c = regex[i];
        CharSet set;
        switch (c) {
            case '(':
                continue;
            case ')':
                break;
            case '$':
                continue;
            case '.':
                set = CharSet::any();
                break;
            case '[':
                ++i;
                set = readClass(regex, i);
                break;
            case '\\':
                if (i + 1 < regex.size()) ++i;
                set = CharSet::of(static_cast<unsigned char>(regex[i]));
                break;
            case '*':
            case '+':
            case '?':
                // Quantifies nothing: refused before this; counted all the same.
                walk.optional();
                continue;
            default:
                set = CharSet::of(static_cast<unsigned char>(c));
                break;
        }
        const char quantifier = i + 1 < regex.size() ? regex[i + 1] : '\0';
        if (quantifier == '*' || quantifier == '+') {
            ++i;
            walk.loop();
            continue;
        }
        if (quantifier == '?') {
            ++i;
            walk.optional();
        }
        // A group's own positions were read inside it.
        if (c != ')') walk.position(set);
    }
    return walk.cost();
}

Cost ofFilterPattern(std::string_view pattern) {
    std::size_t i = 0;
    bool startsAnywhere = true;
    if (pattern.starts_with("||")) {
        i = 2;  // matches start at the host name or any of its subdomains
    } else if (pattern.starts_with('|')) {
        i = 1;
        startsAnywhere = false;
    }
    Walk walk(startsAnywhere);
    CharSet separator;
    for (const unsigned char c : {'/', ':', '&', '?'}) separator.add(c);
    for (; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*')
            walk.loop();
        else if (c == '^')
            walk.position(separator);
        else if (c != '|' || i + 1 < pattern.size())
            walk.position(CharSet::of(static_cast<unsigned char>(c)));
    }
    return walk.cost();
}

std::optional<std::string> refusal(const Cost& cost) {
    if (cost.repetitions > kMostRepetitions)
        return std::string(kRefusalStart) + std::to_string(cost.repetitions) + " wildcards or repetitions, at most " +
               std::to_string(kMostRepetitions);
    if (cost.doublings > kMostDoublings)
        return std::string(kRefusalStart) + std::to_string(cost.doublings) +
               " character classes that each double WebKit's automaton, at most " + std::to_string(kMostDoublings);
    return std::nullopt;
}

std::optional<std::string> filterPatternRefusal(std::string_view pattern) {
    std::size_t wildcards = 0;
    std::size_t separators = 0;
    for (const char c : pattern) {
        wildcards += c == '*';
        separators += c == '^';
    }
    // Only a separator can double the automaton of a filter pattern.
    if (wildcards <= kMostRepetitions && separators <= kMostDoublings) return std::nullopt;
    return refusal(ofFilterPattern(pattern));
}

}  // namespace tessiva::converter::PatternCost
