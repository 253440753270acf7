#include "converter/UrlFilterBound.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tessiva::converter {

// Why the bounds hold. The url filter of a filter pattern is a run of single places (a
// character, a separator class "[/:&?]" or "[/:]", "$") cut into segments by ".*" loops:
// L0 .* L1 .* … .* Lk, with mj places in Lj. A state of the deterministic automaton is the
// set of places alive after some address u.
// - The loops alive are the first a of them, for some a ≤ k: a loop, once entered, takes
//   every character but the end.
// - In a segment fed by a loop, place i is alive when the last i characters of u match
//   its first i places and the loop was alive before them. For the segments before La
//   that holds whenever they match (La's loop came after they matched whole); for La only
//   up to the time since its loop came: one of its cut-offs, one more than the most of its
//   places that can match at once (countBorders), at most ma + 1.
// - Which places of all segments match the end of u depends only on the longest match
//   (segment j, place i) and, inside it, on which atom of the alphabet (of the partition
//   the places' sets make) each separator place took: at most 1 + the sum of Wj, Wj being
//   the sum over the places i of Lj of the product of the atoms of its separators up to i.
// Without an anchor: 2 + W0 states before the first loop, and for each a ≥ 1
// (1 + W0 + … + Wa) times the cut-offs of La. After "|", L0 matches only from the start:
// m0 + 2 states, then the same without W0.
// After "||" (a scheme, "://+", then a host or one of its labels) the scheme and the
// slashes take 5 states. While the host is read (up to its first "/" or ":"), L0 starts
// only where the host or a label starts; the host characters of the longest live match
// tell where those are, but for whether the host began right before it, and, with no
// match, whether the last character was a ".": 2 cases. Then:
// - When L0 holds a place only "/" or ":" take (a host end), but not first, the host ends
//   inside every match of L0: no loop is alive while the host is read, only the places
//   before that host end match then (twice as many states, and a few), and after it at
//   most one start of L0 is alive, the one that put its host end at the host's end.
// - When no place of L0 ends the host: while the host is read, the matches of all
//   segments up to the newest loop a on their places before their first host end, times
//   the 2 cases, times the cut-offs of La; after it L0 never matches, and the rest is as
//   without an anchor. When every later segment begins with a host end, no later segment
//   matches while the host is read: 4 × (1 + W0) states then.
// - Otherwise (a separator before L0's host end, or a host end first: a "/" first starts
//   L0 after every slash of the scheme) the longest match also depends on the character
//   before it (".", "/", ":" or other) and on which of the ":", the end of the slashes and
//   the end of the host came before it: 16 cases, times all matches and cut-offs.
// After "||" the separators count with "/" and ":" told apart. The bounds are checked
// against the count on generated patterns by the tests.

namespace {

constexpr std::size_t kMostSegments = 128;  // wildcards are refused past 100 anyway
constexpr std::size_t kMostClasses = 32;
constexpr std::uint32_t kMostBorderPlaces = 256;
constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
// A tail whose separators make at most this many atoms in all is matched from each place
// in at most so many ways: its automaton is at most that many times the size of text's.
constexpr std::uint64_t kPlainTailAtoms = 4;
// Below this bound the borders of the segments are not worth reading.
constexpr std::uint64_t kCountBordersPast = 256;

std::uint64_t capped(std::uint64_t value) { return std::min(value, kHuge); }

// What each byte of a filter pattern is to the url filter made of it.
enum Kind : std::uint8_t {
    kText,        // a place of its own
    kEscaped,     // a place of its own, written escaped: ends the host that "||" opened
    kSlash,       // "/": escaped, a separator character, ends a host
    kQuestion,    // "?": escaped, a separator character
    kColon,       // ":": a separator character, ends a host
    kAmpersand,   // "&": a separator character
    kStar,        // a loop
    kCaret,       // a separator class
    kBar,         // "$" at the end, else a place
    kNotAscii,
};

constexpr std::array<Kind, 256> kinds = [] {
    std::array<Kind, 256> out{};
    for (const char c : {'$', '(', ')', '+', '[', '\\', ']', '{', '}'}) out[static_cast<unsigned char>(c)] = kEscaped;
    out['/'] = kSlash;
    out['?'] = kQuestion;
    out[':'] = kColon;
    out['&'] = kAmpersand;
    out['*'] = kStar;
    out['^'] = kCaret;
    out['|'] = kBar;
    for (unsigned c = 0x80; c < 256; ++c) out[c] = kNotAscii;
    return out;
}();

// The separator characters, a bit each.
constexpr unsigned kSlashBit = 1, kColonBit = 2, kAmpersandBit = 4, kQuestionBit = 8;

// Atoms of a separator class: its characters told apart by the places of one character
// (`alone`) and, when the filter has one, by "[/:]".
constexpr std::uint64_t atomsOf(unsigned members, unsigned alone, bool withDomainSeparator) {
    std::uint32_t seen = 0;  // signatures met, a bit each
    for (const unsigned bit : {kSlashBit, kColonBit, kAmpersandBit, kQuestionBit}) {
        if ((members & bit) == 0) continue;
        unsigned signature = (alone & bit) ? bit : 0;
        if (withDomainSeparator && (bit & (kSlashBit | kColonBit))) signature |= 16;
        seen |= std::uint32_t{1} << signature;
    }
    return static_cast<std::uint64_t>(std::popcount(seen));
}

// The atoms of "[/:&?]" and of "[/:]" for each set of lone separators, with and without
// a "[/:]" in the filter.
struct Atoms {
    std::uint8_t full[16][2];
    std::uint8_t domain[16];
};
constexpr Atoms kAtoms = [] {
    Atoms out{};
    for (unsigned alone = 0; alone < 16; ++alone) {
        for (const bool withDomainSeparator : {false, true})
            out.full[alone][withDomainSeparator] = static_cast<std::uint8_t>(
                atomsOf(kSlashBit | kColonBit | kAmpersandBit | kQuestionBit, alone, withDomainSeparator));
        out.domain[alone] = static_cast<std::uint8_t>(atomsOf(kSlashBit | kColonBit, alone, false));
    }
    return out;
}();

enum class Anchor { none, start, domain };

struct ClassPlace {
    std::uint32_t segment;
    std::uint32_t index;   // from 1, within its segment
    bool domainSeparator;  // "[/:]", else "[/:&?]"
};

// The segments and classes of one pattern, and the bound they give.
struct Shape {
    Anchor anchor = Anchor::none;
    std::size_t segment = 0;  // the last one
    std::uint32_t places[kMostSegments];
    std::uint32_t firstByte[kMostSegments];  // where each segment begins in the pattern
    // How many of its places may be alive at once, once its loop came, as the time
    // since then cuts them: one more than the most places that can match at once.
    std::uint32_t cutOffs[kMostSegments];
    // The first place of each segment that only "/" or ":" take, which ends the host,
    // from 1 (0: none).
    std::uint32_t hostEndAt[kMostSegments];
    bool l0EndsHost = false;
    std::uint32_t firstHostEnd = 0;  // of L0
    bool classBeforeHostEnd = false;
    ClassPlace classes[kMostClasses];
    std::size_t classCount = 0;
    unsigned alone = 0;  // separator characters that are places of their own
    bool domainSeparator = false;
    bool endOfLine = false;

    bool segmentBeginsWithHostEnd(std::size_t s) const { return hostEndAt[s] == 1; }

    // For each segment, the sum over its places of the product of the atoms of its
    // class places up to there; the product at the end of the last one. `hostOnly`: the
    // places before the segment's first host end alone, which are all a host can match.
    std::uint64_t sums(bool refined, std::uint64_t (&out)[kMostSegments], bool hostOnly = false) const {
        const unsigned known = refined ? alone | kSlashBit | kColonBit : alone;
        const std::uint64_t full = kAtoms.full[known][domainSeparator];
        const std::uint64_t domain = kAtoms.domain[known];
        std::size_t next = 0;
        for (std::size_t s = 0; s <= segment; ++s) {
            const std::uint32_t end = hostOnly && hostEndAt[s] != 0 ? hostEndAt[s] - 1 : places[s];
            std::uint64_t sum = 0, product = 1;
            std::uint32_t done = 0;
            for (; next < classCount && classes[next].segment == s; ++next) {
                if (classes[next].index > end) continue;
                sum = capped(sum + (classes[next].index - 1 - done) * product);
                product = capped(product * (classes[next].domainSeparator ? domain : full));
                done = classes[next].index - 1;
            }
            out[s] = capped(sum + (end - done) * product);
            if (s == segment) return product;
        }
        return 1;
    }

    // The places of a segment that match the end of an address at once are the longest
    // match and those shorter by a shift at which the segment agrees with itself (each
    // pair of places lined up can take one character: for a separator, one of its
    // characters). The most of them at any length is read from the pattern. Letters
    // compare in either case.
    void countBorders(std::string_view pattern) {
        char symbol[kMostBorderPlaces];
        std::uint32_t agree[kMostBorderPlaces];         // for each shift, how far it agrees
        std::uint32_t closing[kMostBorderPlaces + 1];  // shifts that count up to each length
        const auto alike = [](char a, char b) {
            const auto separator = [](char c) { return c == '/' || c == ':' || c == '&' || c == '?'; };
            if (a == '^') return b == '^' || separator(b);
            if (b == '^') return separator(a);
            return a == b;
        };
        for (std::size_t s = 1; s <= segment; ++s) {
            const std::uint32_t m = places[s];
            if (m > kMostBorderPlaces) continue;
            std::uint32_t count = 0;
            for (std::size_t i = firstByte[s]; count < m && i < pattern.size(); ++i) {
                char c = pattern[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c == '|' && i + 1 == pattern.size()) c = '\0';  // "$"
                symbol[count++] = c;
            }
            std::fill(closing, closing + m + 1, 0);
            for (std::uint32_t shift = 1; shift < m; ++shift) {
                std::uint32_t t = 0;
                while (shift + t < m && alike(symbol[t], symbol[shift + t])) ++t;
                agree[shift] = t;
                if (t > 0) ++closing[shift + t];  // it counts at lengths shift+1 … shift+t
            }
            // The matches at length i: itself, and each shift below i that still agrees.
            std::uint32_t open = 0, deepest = 1;
            for (std::uint32_t i = 1; i <= m; ++i) {
                if (i > 1 && agree[i - 1] > 0) ++open;
                deepest = std::max(deepest, 1 + open);
                open -= closing[i];
            }
            cutOffs[s] = deepest + 1;
        }
    }

    std::uint64_t states(const std::uint64_t (&plain)[kMostSegments]) const {
        // The states once loops are alive: for each a ≥ 1, the matches of the segments up
        // to a times the cut-offs of La.
        const auto withLoops = [&](bool withFirst) {
            std::uint64_t total = 0, matches = withFirst ? capped(1 + plain[0]) : 1;
            for (std::size_t a = 1; a <= segment; ++a) {
                matches = capped(matches + plain[a]);
                total = capped(total + matches * cutOffs[a]);
            }
            return total;
        };
        switch (anchor) {
            case Anchor::none:
                return capped(2 + plain[0] + withLoops(true));
            case Anchor::start:
                return capped(places[0] + 2 + withLoops(false));
            case Anchor::domain:
                break;
        }
        if (l0EndsHost && firstHostEnd > 1 && !classBeforeHostEnd)
            return capped(9 + 2 * std::uint64_t{firstHostEnd} + (places[0] - firstHostEnd + 2) + withLoops(false));
        std::uint64_t refined[kMostSegments];
        sums(true, refined);
        bool laterBeginWithHostEnd = true;
        for (std::size_t s = 1; s <= segment; ++s) laterBeginWithHostEnd = laterBeginWithHostEnd && segmentBeginsWithHostEnd(s);
        if (!l0EndsHost && laterBeginWithHostEnd) return capped(9 + 4 * capped(1 + refined[0]) + withLoops(false));
        if (!l0EndsHost) {
            // While the host is read, the longest live match of L0 or of a later segment
            // is host text, and so are the others inside it: the matches of all segments
            // up to the newest loop a, on their places before their first host end (a
            // host holds nothing else), times whether the host began right before it
            // (which decides the starts of L0 it holds), times the cut-offs of La. After
            // the host, L0 never matches again.
            std::uint64_t host[kMostSegments];
            sums(true, host, true);
            std::uint64_t matches = capped(1 + host[0]), hostStates = 2 * matches;
            for (std::size_t a = 1; a <= segment; ++a) {
                matches = capped(matches + host[a]);
                hostStates = capped(hostStates + 2 * matches * cutOffs[a]);
            }
            return capped(5 + hostStates + withLoops(false));
        }
        std::uint64_t matches = 1, allCutOffs = 1;
        for (std::size_t s = 0; s <= segment; ++s) matches = capped(matches + refined[s]);
        for (std::size_t s = 1; s <= segment; ++s) allCutOffs += this->cutOffs[s];
        return capped(5 + 16 * capped(matches * allCutOffs));
    }
};

}  // namespace

namespace {

// Most patterns have no "*" and no "^" but one at the end: text, maybe a separator after
// it. The bounds above then take a closed form, found with a few searches instead of the
// whole reading: L0 alone, its places the pattern's bytes after the anchor.
std::optional<UrlFilterBound> boundOfText(std::string_view pattern) {
    const std::size_t n = pattern.size();
    if (n == 0 || std::memchr(pattern.data(), '*', n) != nullptr) return std::nullopt;
    const bool lastCaret = pattern.back() == '^';
    if (std::memchr(pattern.data(), '^', lastCaret ? n - 1 : n) != nullptr) return std::nullopt;
    UrlFilterBound out;
    out.plainTail = true;  // one separator at most, of at most four atoms
    if (!pattern.starts_with("||")) {
        // A separator at the end adds at most three atoms to the sum of L0.
        out.states = pattern.front() == '|' && n > 1 ? n - 1 + 2 : n + 5;
        return out;
    }
    const std::uint64_t m = n - 2;
    if (n > 2 && (pattern[2] == '/' || pattern[2] == ':')) {
        out.states = static_cast<std::size_t>(5 + 16 * (1 + m + 3));
        return out;
    }
    // With no host end in L0 (a separator at the end may be "[/:&?]", of at most four
    // atoms), 9 + 4 × (1 + W0) with W0 ≤ m + 3; with one at q > 1 the bound, 11 + q + m, is
    // smaller still, so where the host ends need not be searched.
    out.states = static_cast<std::size_t>(9 + 4 * (1 + m + 3));
    return out;
}

}  // namespace

UrlFilterBound boundOfFilterPattern(std::string_view pattern) {
    if (auto text = boundOfText(pattern)) return *text;
    UrlFilterBound out;
    Shape shape;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    bool inHost = false;  // inside the host that "||" opened
    if (pattern.starts_with("||")) {
        shape.anchor = Anchor::domain;
        inHost = true;
        i = 2;
    } else if (n > 1 && pattern.front() == '|') {
        shape.anchor = Anchor::start;
        i = 1;
    }
    shape.firstByte[0] = static_cast<std::uint32_t>(i);
    shape.hostEndAt[0] = 0;
    bool tracked = true;
    std::uint32_t current = 0;  // places of the segment being read
    const auto place = [&](bool hostEnd) {
        if (hostEnd && shape.hostEndAt[shape.segment] == 0) shape.hostEndAt[shape.segment] = current + 1;
        if (shape.segment == 0) {
            shape.firstHostEnd = shape.hostEndAt[0];
            shape.l0EndsHost = shape.l0EndsHost || hostEnd;
        }
        ++current;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(pattern.data());
    for (; i < n; ++i) {
        if (kinds[bytes[i]] == kText) {
            const std::size_t run = i;
            while (i + 1 < n && kinds[bytes[i + 1]] == kText) ++i;
            current += static_cast<std::uint32_t>(i - run + 1);
            continue;
        }
        const Kind kind = kinds[bytes[i]];
        if (!tracked) {
            out.wildcards += kind == kStar;
            continue;
        }
        switch (kind) {
            case kText:
                break;
            case kEscaped:
                inHost = false;
                place(false);
                break;
            case kSlash:
            case kColon:
                inHost = false;
                shape.alone |= kind == kSlash ? kSlashBit : kColonBit;
                place(true);
                break;
            case kQuestion:
                inHost = false;
                shape.alone |= kQuestionBit;
                place(false);
                break;
            case kAmpersand:
                shape.alone |= kAmpersandBit;
                place(false);
                break;
            case kStar:
                ++out.wildcards;
                inHost = false;
                if (current == 0 && shape.segment == 0 && shape.anchor == Anchor::start)
                    shape.anchor = Anchor::none;  // "^.*" anchors nothing
                if (current == 0 && (shape.segment > 0 || shape.anchor == Anchor::none)) {
                    shape.firstByte[shape.segment] = static_cast<std::uint32_t>(i + 1);  // ".*.*" is one
                    break;
                }
                shape.places[shape.segment] = current;
                current = 0;
                if (++shape.segment == kMostSegments) {
                    tracked = false;
                    break;
                }
                shape.firstByte[shape.segment] = static_cast<std::uint32_t>(i + 1);
                shape.hostEndAt[shape.segment] = 0;
                break;
            case kCaret:
                if (shape.classCount == kMostClasses) {
                    tracked = false;
                    break;
                }
                shape.classes[shape.classCount++] = {static_cast<std::uint32_t>(shape.segment), current + 1, inHost};
                shape.domainSeparator = shape.domainSeparator || inHost;
                if (shape.segment == 0 && !inHost && shape.hostEndAt[0] == 0) shape.classBeforeHostEnd = true;
                place(inHost);
                inHost = false;
                break;
            case kBar:
                if (i + 1 == n) shape.endOfLine = true;
                place(false);
                break;
            case kNotAscii:
                tracked = false;
                break;
        }
    }
    if (!tracked) return out;
    shape.places[shape.segment] = current;
    // WebKit drops a ".*" at the end, and ".*$".
    if (shape.segment > 0 && !shape.endOfLine && current == 0) --shape.segment;
    if (shape.segment > 0 && shape.endOfLine && current == 1) --shape.segment;

    out.plainTail = true;
    if (shape.segment == 0 && shape.classCount == 0) {
        // Text alone, the most common form: the bounds below for one segment of single
        // characters.
        const std::uint64_t m = shape.places[0], q = shape.firstHostEnd;
        switch (shape.anchor) {
            case Anchor::none:
            case Anchor::start:
                out.states = static_cast<std::size_t>(m + 2);
                break;
            case Anchor::domain:
                out.states = static_cast<std::size_t>(!shape.l0EndsHost ? 9 + 4 * (1 + m)
                                                      : q > 1            ? 9 + 2 * q + (m - q + 2)
                                                                         : 5 + 16 * (1 + m));
                break;
        }
        return out;
    }
    for (std::size_t s = 0; s <= shape.segment; ++s) shape.cutOffs[s] = shape.places[s] + 1;
    std::uint64_t plain[kMostSegments];
    const std::uint64_t tailAtoms = shape.sums(false, plain);
    std::uint64_t states = shape.states(plain);
    if (states > kCountBordersPast) {
        shape.countBorders(pattern);
        states = shape.states(plain);
    }
    out.states = static_cast<std::size_t>(states);
    out.plainTail = tailAtoms <= kPlainTailAtoms;
    return out;
}

}  // namespace tessiva::converter
