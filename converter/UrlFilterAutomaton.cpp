#include "converter/UrlFilterAutomaton.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>

namespace tessiva::converter {

namespace {

// A count looks at a stop request this often: some tens of microseconds apart.
constexpr std::size_t kStatesBetweenStopChecks = 256;

// A state found costs about as much as five places read (its set hashed and kept).
constexpr std::size_t kWorkOfAState = 5;

constexpr std::uint64_t kAllButEnd = ~std::uint64_t{1};           // characters 1-63
constexpr std::uint64_t kUpper = std::uint64_t{0x3FFFFFF} << 1;   // 'A'..'Z' in the high word
constexpr std::uint64_t kLower = std::uint64_t{0x3FFFFFF} << 33;  // 'a'..'z' in the high word

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One top-level term of a filter, an atom with its quantifier, as WebKit's parser sees
// it before it builds anything.
struct Term {
    std::size_t begin = 0;
    std::size_t end = 0;
    char quantifier = 0;
    bool group = false;
    bool nullable = false;
    bool fixedLength = true;
    bool universal = false;  // "." with or without its quantifier
    bool anyString = false;  // matches every text: ".*" and the like
    bool endOfLine = false;  // "$" at the very end
};

// Reads terms from `at` to the end of the filter or to the ")" that closes a group.
class TermScanner {
public:
    explicit TermScanner(std::string_view filter) : filter_(filter) {}

    // Appends the terms read to `out`.
    void terms(std::size_t& at, std::vector<Term>& out) const {
        while (at < filter_.size() && filter_[at] != ')') out.push_back(term(at));
    }

private:
    Term term(std::size_t& at) const {
        Term t;
        t.begin = at;
        const char c = filter_[at++];
        if (c == '(') {
            std::vector<Term> inside;
            terms(at, inside);
            if (at < filter_.size()) ++at;  // its ")"
            t.group = true;
            t.nullable = std::all_of(inside.begin(), inside.end(), [](const Term& i) { return i.nullable; });
            t.fixedLength = std::all_of(inside.begin(), inside.end(), [](const Term& i) { return i.fixedLength; });
            quantify(t, at);
            if (inside.size() == 1) {
                const Term& only = inside.front();
                const char q = t.quantifier;
                t.anyString = only.anyString ||
                              (only.universal && (q == '*' || (q == '?' && only.quantifier == '+') ||
                                                  (q == '+' && only.quantifier == '?')));
            }
        } else {
            if (c == '[') skipClass(at);
            if (c == '\\' && at < filter_.size()) ++at;
            t.universal = c == '.';
            t.endOfLine = c == '$' && at == filter_.size();
            quantify(t, at);
        }
        t.end = at;
        return t;
    }

    void quantify(Term& t, std::size_t& at) const {
        if (at >= filter_.size()) return;
        const char q = filter_[at];
        if (q != '*' && q != '+' && q != '?') return;
        ++at;
        t.quantifier = q;
        t.fixedLength = false;
        t.nullable = t.nullable || q != '+';
        t.anyString = t.universal && q == '*';
    }

    // From the byte after "[" to after its "]".
    void skipClass(std::size_t& at) const {
        if (at < filter_.size() && filter_[at] == '^') ++at;
        while (at < filter_.size() && filter_[at] != ']') at += filter_[at] == '\\' ? 2 : 1;
        if (at < filter_.size()) ++at;
    }

    std::string_view filter_;
};

// The terms WebKit keeps of a filter, in order: a term of `filter`, or the ".*" it puts
// in front (begin == end).
void canonical(std::string_view filter, std::vector<Term>& kept) {
    const bool anchored = !filter.empty() && filter.front() == '^';
    std::size_t at = anchored ? 1 : 0;
    kept.clear();
    {
        // The ".*" WebKit puts in front goes first; it is dropped below when the filter
        // writes one itself.
        Term dotStar;
        dotStar.nullable = true;
        dotStar.fixedLength = false;
        dotStar.anyString = true;
        if (!anchored) kept.push_back(dotStar);
    }
    TermScanner(filter).terms(at, kept);
    // Every ".*" right after another goes.
    std::size_t to = 0;
    for (std::size_t from = 0; from < kept.size(); ++from) {
        if (kept[from].anyString && to > 0 && kept[to - 1].anyString) continue;
        kept[to++] = kept[from];
    }
    kept.resize(to);
    if (kept.size() > 2 && kept.back().endOfLine && kept[kept.size() - 2].anyString) kept.resize(kept.size() - 2);
    if (kept.empty() || !kept.back().endOfLine)
        while (!kept.empty() && kept.back().nullable) kept.pop_back();
}

// Where the fixed tail begins among the terms kept: after the last term that is not
// fixed in length.
std::size_t tailFrom(const std::vector<Term>& kept) {
    for (std::size_t i = kept.size(); i-- > 0;)
        if (!kept[i].fixedLength) return i + 1;
    return 0;
}

std::string_view tailText(std::string_view filter, const std::vector<Term>& kept, std::size_t from) {
    if (from >= kept.size()) return {};
    return filter.substr(kept[from].begin, kept.back().end - kept[from].begin);
}

// A piece of a filter by its places: where a match may enter it, where it may leave it,
// and whether it may match nothing.
struct Piece {
    bool empty = true;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> last;
};

}  // namespace

// Makes the places of one term and the pairs of places that may follow each other in it.
class UrlFilterAutomaton::Reader {
public:
    Reader(UrlFilterAutomaton& automaton, std::string_view filter, bool caseSensitive)
        : automaton_(automaton), filter_(filter), caseSensitive_(caseSensitive) {}

    Piece term(const Term& term) {
        if (term.anyString) return repeated(place(kAny), '*');
        at_ = term.begin;
        end_ = term.end;
        return quantified();
    }

    // The one place of a term that is a character, a class or "." alone.
    std::uint32_t single(const Term& term) {
        at_ = term.begin;
        end_ = term.end;
        automaton_.sets_.push_back(atomSet());
        return static_cast<std::uint32_t>(automaton_.sets_.size() - 1);
    }

    static bool isSingle(const Term& term) { return !term.anyString && !term.group && term.quantifier == 0; }

private:
    Piece quantified() {
        Piece piece = atom();
        if (at_ < end_) {
            const char q = filter_[at_];
            if (q == '*' || q == '+' || q == '?') {
                ++at_;
                piece = repeated(std::move(piece), q);
            }
        }
        return piece;
    }

    Piece atom() {
        if (filter_[at_] != '(') return place(atomSet());
        ++at_;
        Piece group;
        while (at_ < end_ && filter_[at_] != ')') group = then(std::move(group), quantified());
        if (at_ < end_) ++at_;  // its ")"
        return group;
    }

    // The characters of an atom that is not a group.
    CharSet atomSet() {
        const char c = filter_[at_++];
        switch (c) {
            case '.':
                return kAny;
            case '[':
                return characterClass();
            case '$':
                return CharSet{1, 0};
            case '\\':
                if (at_ < end_) return letter(static_cast<unsigned char>(filter_[at_++]));
                return letter('\\');
            default:
                return letter(static_cast<unsigned char>(c));
        }
    }

    // From the byte after "[" to its "]", as WebKit's parser reads a class.
    CharSet characterClass() {
        CharSet set;
        bool negated = false;
        if (at_ < end_ && filter_[at_] == '^') {
            negated = true;
            ++at_;
        }
        int previous = -1;
        while (at_ < end_ && filter_[at_] != ']') {
            const unsigned char c = member();
            if (c == '-' && previous >= 0 && at_ < end_ && filter_[at_] != ']') {
                const unsigned char to = member();
                for (int b = previous; b <= to; ++b) add(set, static_cast<unsigned char>(b));
                previous = -1;
                continue;
            }
            add(set, c);
            previous = c;
        }
        if (at_ < end_) ++at_;  // its "]"
        if (negated) {
            set.low = ~set.low & kAllButEnd;
            set.high = ~set.high;
        }
        return set;
    }

    unsigned char member() {
        unsigned char c = static_cast<unsigned char>(filter_[at_++]);
        if (c == '\\' && at_ < end_) c = static_cast<unsigned char>(filter_[at_++]);
        return c;
    }

    CharSet letter(unsigned char c) const {
        CharSet set;
        add(set, c);
        return set;
    }

    void add(CharSet& set, unsigned char c) const {
        if (c < 64) {
            set.low |= std::uint64_t{1} << c;
            return;
        }
        if (c >= 128) return;
        std::uint64_t bit = std::uint64_t{1} << (c - 64);
        if (!caseSensitive_ && (bit & (kUpper | kLower)) != 0) bit |= (bit & kUpper) ? bit << 32 : bit >> 32;
        set.high |= bit;
    }

    Piece place(CharSet set) {
        const auto p = static_cast<std::uint32_t>(automaton_.sets_.size());
        automaton_.sets_.push_back(set);
        Piece piece;
        piece.empty = false;
        piece.first = {p};
        piece.last = {p};
        return piece;
    }

    Piece repeated(Piece piece, char quantifier) {
        if (quantifier != '?') link(piece.last, piece.first);
        if (quantifier != '+') piece.empty = true;
        return piece;
    }

    Piece then(Piece before, Piece after) {
        link(before.last, after.first);
        if (before.empty) before.first.insert(before.first.end(), after.first.begin(), after.first.end());
        if (!after.empty) before.last.clear();
        before.last.insert(before.last.end(), after.last.begin(), after.last.end());
        before.empty = before.empty && after.empty;
        return before;
    }

    void link(const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to) {
        for (const std::uint32_t f : from)
            for (const std::uint32_t t : to) automaton_.follows_.emplace_back(f, t);
    }

    static constexpr CharSet kAny{kAllButEnd, ~std::uint64_t{0}};

    UrlFilterAutomaton& automaton_;
    std::string_view filter_;
    bool caseSensitive_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

namespace {

std::uint64_t termHash(std::uint32_t parent, std::string_view text, bool caseSensitive) {
    std::uint64_t h = (parent * 0x9E3779B97F4A7C15) ^ (caseSensitive ? 0x5555 : 0);
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3;
    return h ^ (h >> 29);
}

}  // namespace

std::optional<std::uint32_t> UrlFilterAutomaton::child(std::uint32_t parent, std::string_view text,
                                                       bool caseSensitive) const {
    if (children_.empty()) return std::nullopt;
    const std::size_t mask = children_.size() - 1;
    for (std::size_t slot = termHash(parent, text, caseSensitive) & mask; children_[slot] != 0; slot = (slot + 1) & mask) {
        const Vertex& v = vertices_[children_[slot]];
        if (v.parent == parent && v.caseSensitive == caseSensitive &&
            std::string_view(texts_).substr(v.textFrom, v.textSize) == text)
            return children_[slot];
    }
    return std::nullopt;
}

void UrlFilterAutomaton::addChild(Vertex vertex) {
    vertices_.push_back(vertex);
    if (vertices_.size() * 2 > children_.size()) {
        children_.assign(std::max<std::size_t>(64, children_.size() * 2), 0);
        indexChildren();
        return;
    }
    const std::string_view text = std::string_view(texts_).substr(vertex.textFrom, vertex.textSize);
    std::size_t slot = termHash(vertex.parent, text, vertex.caseSensitive) & (children_.size() - 1);
    while (children_[slot] != 0) slot = (slot + 1) & (children_.size() - 1);
    children_[slot] = static_cast<std::uint32_t>(vertices_.size() - 1);
}

struct UrlFilterAutomaton::Terms {
    std::vector<Term> kept;
};

UrlFilterAutomaton::UrlFilterAutomaton(bool shareTerms) : shareTerms_(shareTerms), terms_(std::make_unique<Terms>()) {}
UrlFilterAutomaton::~UrlFilterAutomaton() = default;
UrlFilterAutomaton::UrlFilterAutomaton(UrlFilterAutomaton&&) noexcept = default;
UrlFilterAutomaton& UrlFilterAutomaton::operator=(UrlFilterAutomaton&&) noexcept = default;

void UrlFilterAutomaton::clear() {
    sets_.resize(1);
    follows_.clear();
    vertices_.resize(1);
    exits_.resize(1);
    texts_.clear();
    children_.clear();
    finals_.clear();
}

void UrlFilterAutomaton::add(std::string_view filter, bool caseSensitive, std::uint32_t action) {
    if (!shareTerms_) {
        // Room for a filter's places and links at once: most have a place a byte.
        sets_.reserve(sets_.size() + filter.size() + 2);
        follows_.reserve(follows_.size() + 2 * filter.size() + 4);
        vertices_.reserve(vertices_.size() + filter.size() + 2);
        exits_.reserve(exits_.size() + filter.size() + 2);
    }
    auto& kept = terms_->kept;
    canonical(filter, kept);
    lastTail_ = tailText(filter, kept, tailFrom(kept));
    Reader reader(*this, filter, caseSensitive);
    std::uint32_t vertex = 0;
    for (const Term& term : kept) {
        const std::string_view text = term.anyString ? std::string_view(".*") : filter.substr(term.begin, term.end - term.begin);
        const bool sensitive = caseSensitive && std::any_of(text.begin(), text.end(), isLetter);
        if (!shareTerms_) {
            // A chain: only the exits of the last term matter.
        } else if (const auto found = child(vertex, text, sensitive)) {
            vertex = *found;
            continue;
        }
        const std::uint32_t from = vertices_[vertex].exitsFrom, to = vertices_[vertex].exitsTo;
        Vertex next{vertex, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size()), sensitive, 0, 0, 0, 0};
        if (shareTerms_) texts_ += text;
        next.exitsFrom = static_cast<std::uint32_t>(exits_.size());
        next.placesFrom = static_cast<std::uint32_t>(sets_.size());
        if (Reader::isSingle(term)) {
            const std::uint32_t p = reader.single(term);
            for (std::uint32_t e = from; e < to; ++e) follows_.emplace_back(exits_[e], p);
            exits_.push_back(p);
        } else {
            const Piece piece = reader.term(term);
            for (std::uint32_t e = from; e < to; ++e)
                for (const std::uint32_t p : piece.first) follows_.emplace_back(exits_[e], p);
            exits_.insert(exits_.end(), piece.last.begin(), piece.last.end());
            if (piece.empty) {
                for (std::uint32_t e = from; e < to; ++e) {
                    const std::uint32_t exit = exits_[e];
                    exits_.push_back(exit);
                }
            }
        }
        next.exitsTo = static_cast<std::uint32_t>(exits_.size());
        next.placesTo = static_cast<std::uint32_t>(sets_.size());
        if (shareTerms_) {
            addChild(next);
        } else {
            vertices_.push_back(next);
        }
        vertex = static_cast<std::uint32_t>(vertices_.size() - 1);
    }
    finals_.emplace_back(vertex, action);
}

UrlFilterAutomaton::Mark UrlFilterAutomaton::mark() const {
    return {sets_.size(), follows_.size(), vertices_.size(), exits_.size(), texts_.size(), finals_.size()};
}

void UrlFilterAutomaton::rollback(const Mark& mark) {
    sets_.resize(mark.sets);
    follows_.resize(mark.follows);
    exits_.resize(mark.exits);
    texts_.resize(mark.texts);
    finals_.resize(mark.finals);
    if (vertices_.size() == mark.vertices) return;
    vertices_.resize(mark.vertices);
    if (shareTerms_) indexChildren();
}

void UrlFilterAutomaton::indexChildren() {
    std::fill(children_.begin(), children_.end(), 0);
    if (children_.empty()) return;
    for (std::uint32_t id = 1; id < vertices_.size(); ++id) {
        const Vertex& v = vertices_[id];
        const std::string_view text = std::string_view(texts_).substr(v.textFrom, v.textSize);
        std::size_t slot = termHash(v.parent, text, v.caseSensitive) & (children_.size() - 1);
        while (children_[slot] != 0) slot = (slot + 1) & (children_.size() - 1);
        children_[slot] = id;
    }
}

std::size_t UrlFilterAutomaton::classPlaces() const {
    return static_cast<std::size_t>(std::count_if(sets_.begin() + 1, sets_.end(), [](const CharSet& set) {
        const int members = std::popcount(set.low) + std::popcount(set.high);
        const std::uint64_t upper = set.high & kUpper;
        const bool caseOfOneLetter = members == 2 && set.low == 0 && std::popcount(upper) == 1 && (upper << 32) == (set.high & kLower);
        return members > 1 && !caseOfOneLetter;
    }));
}

namespace {

// The head of a filter from its kept terms, as `split` names it.
void headFrom(std::string_view filter, bool caseSensitive, const std::vector<Term>& kept, std::size_t from,
              std::string& head) {
    head.clear();
    bool letters = false;
    for (std::size_t i = 0; i < from; ++i) {
        const Term& term = kept[i];
        const std::string_view text = term.anyString ? std::string_view(".*") : filter.substr(term.begin, term.end - term.begin);
        letters = letters || std::any_of(text.begin(), text.end(), isLetter);
        head += text;
    }
    if (letters && caseSensitive) head += '\x01';
}

}  // namespace

UrlFilterAutomaton::Split UrlFilterAutomaton::split(std::string_view filter, bool caseSensitive) {
    std::vector<Term> kept;
    canonical(filter, kept);
    const std::size_t from = tailFrom(kept);
    Split out;
    headFrom(filter, caseSensitive, kept, from, out.head);
    out.tail = tailText(filter, kept, from);
    return out;
}

void UrlFilterAutomaton::headOf(std::string_view filter, bool caseSensitive, std::string& head) const {
    // Most filters repeat nothing after the domain start the converter writes, or at all:
    // their heads are known without reading their terms.
    constexpr std::string_view kDomainStart = R"(^[^:]+://+([^:/]+\.)?)";
    // Three scans of one byte each, which the library vectorizes, cost less than one
    // scan for any of three.
    const auto repeatsNothing = [](std::string_view text) {
        return text.find('*') == std::string_view::npos && text.find('+') == std::string_view::npos &&
               text.find('?') == std::string_view::npos;
    };
    if (filter.size() > kDomainStart.size() && filter.starts_with(kDomainStart) &&
        repeatsNothing(filter.substr(kDomainStart.size()))) {
        head = kDomainStart.substr(1);
        return;
    }
    if (repeatsNothing(filter)) {
        head = filter.starts_with('^') ? "" : ".*";
        return;
    }
    auto& kept = terms_->kept;
    canonical(filter, kept);
    headFrom(filter, caseSensitive, kept, tailFrom(kept), head);
}

namespace {

// Cuts blocks of characters, each with the places it leads to, by one more place's set:
// a block the set meets in part splits in two, and every block inside the set leads to
// that place too (`lead`).
template <class Block, class Characters, class Lead>
void cutBlocks(std::array<Block, 128>& blocks, std::size_t& count, const Characters& set, Lead lead) {
    for (std::size_t k = 0, before = count; k < before; ++k) {
        Block& block = blocks[k];
        const Characters inside{block.characters.low & set.low, block.characters.high & set.high};
        if ((inside.low | inside.high) == 0) continue;
        const Characters outside{block.characters.low & ~set.low, block.characters.high & ~set.high};
        if ((outside.low | outside.high) != 0) {
            blocks[count] = block;
            blocks[count++].characters = outside;
            block.characters = inside;
        }
        lead(block);
    }
}

// The states found so far, each a sorted set of places, kept one after another and
// found again through an open-addressing table.
class StateTable {
public:
    StateTable() : slots_(1024, kFree) {}

    std::size_t size() const { return starts_.size(); }
    std::size_t places() const { return places_.size(); }
    std::pair<const std::uint32_t*, const std::uint32_t*> state(std::size_t index) const {
        const std::uint32_t* base = places_.data();
        return {base + starts_[index], base + (index + 1 < starts_.size() ? starts_[index + 1] : places_.size())};
    }

    // Adds the set unless it is there already; true when it was added.
    bool insert(const std::vector<std::uint32_t>& set) {
        if ((size() + 1) * 2 > slots_.size()) grow();
        std::size_t slot = hash(set.data(), set.data() + set.size()) & (slots_.size() - 1);
        while (slots_[slot] != kFree) {
            const auto [b, e] = state(slots_[slot]);
            if (std::equal(set.begin(), set.end(), b, e)) return false;
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = static_cast<std::uint32_t>(size());
        starts_.push_back(places_.size());
        places_.insert(places_.end(), set.begin(), set.end());
        return true;
    }

private:
    static constexpr std::uint32_t kFree = ~std::uint32_t{0};

    static std::size_t hash(const std::uint32_t* b, const std::uint32_t* e) {
        std::uint64_t h = 0x9E3779B97F4A7C15;
        for (; b != e; ++b) h = (h ^ *b) * 0xBF58476D1CE4E5B9;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }

    void grow() {
        std::vector<std::uint32_t> slots(slots_.size() * 2, kFree);
        for (std::uint32_t i = 0; i < size(); ++i) {
            const auto [b, e] = state(i);
            std::size_t slot = hash(b, e) & (slots.size() - 1);
            while (slots[slot] != kFree) slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = i;
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint32_t> places_;
};

}  // namespace

std::optional<std::size_t> UrlFilterAutomaton::deterministicStates(std::size_t most, std::stop_token stop) const {
    const Follows& follows = mergedFollows();
    lastWork_ = follows.size();
    // Most automata of one filter have a few dozen places: a state is then a word or two.
    if (sets_.size() <= 64) return smallStates<1>(follows, most, stop);
    if (sets_.size() <= 128) return smallStates<2>(follows, most, stop);
    return largeStates(follows, most, stop);
}

const UrlFilterAutomaton::Follows& UrlFilterAutomaton::mergedFollows() const {
    // One filter, or filters that all lead to one action at different vertices, leave
    // nothing to merge unless two vertices end alike.
    if (!shareTerms_ || vertices_.size() <= 2) return follows_;
    const std::size_t count = vertices_.size();
    // Each vertex's children, one array cut per vertex; children come after their parent.
    std::vector<std::uint32_t> start(count + 1, 0);
    for (std::uint32_t v = 1; v < count; ++v) ++start[vertices_[v].parent + 1];
    for (std::size_t v = 0; v < count; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> children(count);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t v = 1; v < count; ++v) children[fill[vertices_[v].parent]++] = v;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> finals(finals_);
    std::sort(finals.begin(), finals.end());
    finals.erase(std::unique(finals.begin(), finals.end()), finals.end());

    // Bottom up, a vertex is the same as another when its term, case rule, actions and
    // (merged) child are: what may follow a place in it is then the same. WebKit's
    // compile shows the merge for ends that go on in one way only: a vertex where
    // filters part (ends "x$", "x.$" and "x..$") is kept apart, and measured so.
    std::vector<std::uint32_t> same(count);
    std::vector<std::uint64_t> keys(count, 0);
    std::unordered_map<std::uint64_t, std::uint32_t> firstOf;
    firstOf.reserve(count);
    std::vector<std::uint32_t> kin;
    bool merged = false;
    for (std::uint32_t v = static_cast<std::uint32_t>(count); v-- > 1;) {
        const Vertex& vertex = vertices_[v];
        std::uint64_t key = termHash(vertex.caseSensitive ? 1 : 2, std::string_view(texts_).substr(vertex.textFrom, vertex.textSize), false);
        kin.clear();
        for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) kin.push_back(same[children[i]]);
        std::sort(kin.begin(), kin.end());
        kin.erase(std::unique(kin.begin(), kin.end()), kin.end());
        for (const std::uint32_t k : kin) key = (key ^ (k + 0x51)) * 0x9E3779B97F4A7C15 + 0x2545F491;
        auto action = std::lower_bound(finals.begin(), finals.end(), std::pair<std::uint32_t, std::uint32_t>{v, 0});
        for (; action != finals.end() && action->first == v; ++action)
            key = (key ^ (std::uint64_t{action->second} << 1 | 1)) * 0xBF58476D1CE4E5B9;
        key ^= key >> 31;
        if (kin.size() > 1) {
            same[v] = v;
            continue;
        }
        const auto [found, added] = firstOf.try_emplace(key, v);
        same[v] = found->second;
        merged = merged || !added;
    }
    if (!merged) return follows_;
    std::vector<std::uint32_t> placeOf(sets_.size());
    for (std::uint32_t p = 0; p < placeOf.size(); ++p) placeOf[p] = p;
    for (std::uint32_t v = 1; v < count; ++v) {
        const Vertex& vertex = vertices_[v];
        const Vertex& kept = vertices_[same[v]];
        for (std::uint32_t p = vertex.placesFrom; p < vertex.placesTo; ++p) placeOf[p] = kept.placesFrom + (p - vertex.placesFrom);
    }
    merged_.clear();
    for (const auto& [from, to] : follows_) merged_.emplace_back(placeOf[from], placeOf[to]);
    std::sort(merged_.begin(), merged_.end());
    merged_.erase(std::unique(merged_.begin(), merged_.end()), merged_.end());
    return merged_;
}

template <std::size_t Words>
std::optional<std::size_t> UrlFilterAutomaton::smallStates(const Follows& follows, std::size_t most,
                                                           const std::stop_token& stop) const {
    using Set = std::array<std::uint64_t, Words>;
    const auto same = [](const Set& a, const Set& b) {
        for (std::size_t w = 0; w < Words; ++w)
            if (a[w] != b[w]) return false;
        return true;
    };
    std::array<Set, 64 * Words> follow{};
    for (const auto& [from, to] : follows) follow[from][to / 64] |= std::uint64_t{1} << (to % 64);

    auto& words = smallStates_;
    auto& slots = smallSlots_;
    words.clear();
    slots.assign(128, ~std::uint32_t{0});
    std::size_t count = 0;
    const auto at = [&](std::size_t index) {
        Set set;
        std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(index * Words), Words, set.begin());
        return set;
    };
    const auto hash = [](const Set& set) {
        std::uint64_t h = 0x9E3779B97F4A7C15;
        for (const std::uint64_t w : set) h = (h ^ w) * 0xBF58476D1CE4E5B9;
        return static_cast<std::size_t>(h ^ (h >> 31));
    };
    // Adds the set unless it is there already; true when it was added.
    const auto insert = [&](const Set& set) {
        if ((count + 1) * 2 > slots.size()) {
            slots.assign(slots.size() * 2, ~std::uint32_t{0});
            for (std::uint32_t i = 0; i < count; ++i) {
                std::size_t slot = hash(at(i)) & (slots.size() - 1);
                while (slots[slot] != ~std::uint32_t{0}) slot = (slot + 1) & (slots.size() - 1);
                slots[slot] = i;
            }
        }
        std::size_t slot = hash(set) & (slots.size() - 1);
        for (; slots[slot] != ~std::uint32_t{0}; slot = (slot + 1) & (slots.size() - 1))
            if (same(at(slots[slot]), set)) return false;
        slots[slot] = static_cast<std::uint32_t>(count++);
        words.insert(words.end(), set.begin(), set.end());
        return true;
    };
    Set first{};
    first[0] = 1;  // where every match starts
    insert(first);
    // The characters that lead from one state to the same next state, each block with
    // the places it leads to: the blocks of the partition that the sets of the places
    // the state may reach make of the alphabet.
    struct Block {
        CharSet characters;
        Set target;
    };
    std::array<Block, 128> blocks;
    for (std::size_t done = 0; done < count; ++done) {
        if (done % kStatesBetweenStopChecks == 0 && stop.stop_requested()) return std::nullopt;
        lastWork_ += Words + kWorkOfAState;
        Set reach{};
        const Set state = at(done);
        for (std::size_t w = 0; w < Words; ++w)
            for (std::uint64_t bits = state[w]; bits != 0; bits &= bits - 1) {
                const Set& f = follow[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
                for (std::size_t v = 0; v < Words; ++v) reach[v] |= f[v];
            }
        std::size_t blockCount = 1;
        blocks[0] = {CharSet{~std::uint64_t{0}, ~std::uint64_t{0}}, Set{}};
        for (std::size_t w = 0; w < Words; ++w)
            for (std::uint64_t bits = reach[w]; bits != 0; bits &= bits - 1) {
                const std::size_t q = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                cutBlocks(blocks, blockCount, sets_[q], [&](Block& block) { block.target[w] |= std::uint64_t{1} << (q % 64); });
            }
        for (std::size_t k = 0; k < blockCount; ++k) {
            const Set& target = blocks[k].target;
            bool empty = true;
            for (const std::uint64_t word : target) empty = empty && word == 0;
            if (!empty && insert(target) && count > most) return std::nullopt;
        }
    }
    return count;
}

std::optional<std::size_t> UrlFilterAutomaton::largeStates(const Follows& follows, std::size_t most,
                                                           const std::stop_token& stop) const {
    const std::size_t places = sets_.size();
    // Who may follow whom, as one array cut per place.
    std::vector<std::uint32_t> start(places + 1, 0);
    for (const auto& [from, to] : follows) ++start[from + 1];
    for (std::size_t p = 0; p < places; ++p) start[p + 1] += start[p];
    std::vector<std::uint32_t> next(follows.size());
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& [from, to] : follows) next[fill[from]++] = to;
    }

    StateTable states;
    states.insert({0});
    std::vector<std::uint32_t> reach;
    std::vector<std::uint32_t> target;
    std::vector<std::uint32_t> stamp(places, ~std::uint32_t{0});
    // The characters that lead from one state to the same next state: the blocks of the
    // partition that the sets of the places it may reach make.
    std::vector<CharSet> blocks;
    struct FewBlock {
        CharSet characters;
        std::uint64_t targets;
    };
    std::array<FewBlock, 128> few;
    for (std::size_t done = 0; done < states.size(); ++done) {
        if (done % kStatesBetweenStopChecks == 0 && stop.stop_requested()) return std::nullopt;
        reach.clear();
        const auto [b, e] = states.state(done);
        for (const std::uint32_t* p = b; p != e; ++p) {
            for (std::uint32_t i = start[*p]; i < start[*p + 1]; ++i) {
                const std::uint32_t q = next[i];
                if (stamp[q] == done) continue;
                stamp[q] = static_cast<std::uint32_t>(done);
                reach.push_back(q);
            }
        }
        if (reach.empty()) {
            lastWork_ += kWorkOfAState;
            continue;
        }
        lastWork_ += reach.size() + kWorkOfAState;
        std::sort(reach.begin(), reach.end());
        if (reach.size() <= 64) {
            // The blocks carry the places they lead to as bits of their positions in
            // `reach`, found as the blocks are cut.
            std::size_t count = 1;
            few[0] = {CharSet{~std::uint64_t{0}, ~std::uint64_t{0}}, 0};
            for (std::size_t i = 0; i < reach.size(); ++i)
                cutBlocks(few, count, sets_[reach[i]], [&](FewBlock& block) { block.targets |= std::uint64_t{1} << i; });
            for (std::size_t k = 0; k < count; ++k) {
                if (few[k].targets == 0) continue;
                target.clear();
                for (std::uint64_t bits = few[k].targets; bits != 0; bits &= bits - 1)
                    target.push_back(reach[static_cast<std::size_t>(std::countr_zero(bits))]);
                if (states.insert(target) && (states.size() > most || states.places() > kMostStatePlaces))
                    return std::nullopt;
            }
            continue;
        }
        CharSet any;
        for (const std::uint32_t q : reach) {
            any.low |= sets_[q].low;
            any.high |= sets_[q].high;
        }
        blocks.assign(1, any);
        for (const std::uint32_t q : reach) {
            const CharSet& set = sets_[q];
            for (std::size_t k = 0, count = blocks.size(); k < count; ++k) {
                const CharSet inside{blocks[k].low & set.low, blocks[k].high & set.high};
                const CharSet outside{blocks[k].low & ~set.low, blocks[k].high & ~set.high};
                if ((inside.low | inside.high) == 0 || (outside.low | outside.high) == 0) continue;
                blocks[k] = inside;
                blocks.push_back(outside);
            }
        }
        for (const CharSet& block : blocks) {
            target.clear();
            for (const std::uint32_t q : reach)
                if ((block.low & sets_[q].low) | (block.high & sets_[q].high)) target.push_back(q);
            if (states.insert(target) && (states.size() > most || states.places() > kMostStatePlaces))
                return std::nullopt;
        }
    }
    return states.size();
}

}  // namespace tessiva::converter
