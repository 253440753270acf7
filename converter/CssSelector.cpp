#include "converter/CssSelector.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "converter/CosmeticRule.h"
#include "converter/CssScan.h"
#include "converter/CssTokenizer.h"
#include "converter/InstalledWebKit.h"

namespace tessiva::converter::CssSelector {

namespace {

// What a functional pseudo-class or pseudo-element takes between its parentheses, in
// WebKit's selector grammar.
enum class Arg {
    none,       // not functional
    selectors,  // a selector list («:not(.a, .b > c)»)
    relative,   // a relative selector list («:has(> a)»)
    compound,   // one compound selector («::slotted(span.a)», «:host(.dark)»)
    nth,        // An+B («:nth-of-type(2n+1)»)
    nthOf,      // An+B, then «of» and a selector list («:nth-child(odd of .a)»)
    ident,      // one identifier («:dir(rtl)», «::highlight(name)»)
    idents,     // identifiers apart by white space («::part(label icon)»)
    languages,  // identifiers or strings apart by commas («:lang(en, "de-*")»)
};

struct Pseudo {
    std::string_view name;
    Arg arg;
    double since;  // the first Safari version whose WebKit parses it
};

// The pseudo-classes WebKit's selector parser accepts in a style rule.
constexpr Pseudo kPseudoClasses[] = {
    {"active", Arg::none, 0},
    {"any-link", Arg::none, 0},
    {"autofill", Arg::none, 15},
    {"checked", Arg::none, 0},
    {"default", Arg::none, 0},
    {"defined", Arg::none, 0},
    {"dir", Arg::ident, 16.4},
    {"disabled", Arg::none, 0},
    {"empty", Arg::none, 0},
    {"enabled", Arg::none, 0},
    {"first-child", Arg::none, 0},
    {"first-of-type", Arg::none, 0},
    {"focus", Arg::none, 0},
    {"focus-visible", Arg::none, 15.4},
    {"focus-within", Arg::none, 0},
    {"fullscreen", Arg::none, 16.4},
    {"has", Arg::relative, 16.4},
    {"host", Arg::none, 0},
    {"host", Arg::compound, 0},
    {"hover", Arg::none, 0},
    {"in-range", Arg::none, 0},
    {"indeterminate", Arg::none, 0},
    {"invalid", Arg::none, 0},
    {"is", Arg::selectors, 14},
    {"lang", Arg::languages, 0},
    {"last-child", Arg::none, 0},
    {"last-of-type", Arg::none, 0},
    {"link", Arg::none, 0},
    {"matches", Arg::selectors, 0},
    {"modal", Arg::none, 15.6},
    {"not", Arg::selectors, 0},
    {"nth-child", Arg::nthOf, 0},
    {"nth-last-child", Arg::nthOf, 0},
    {"nth-last-of-type", Arg::nth, 0},
    {"nth-of-type", Arg::nth, 0},
    {"only-child", Arg::none, 0},
    {"only-of-type", Arg::none, 0},
    {"optional", Arg::none, 0},
    {"out-of-range", Arg::none, 0},
    {"paused", Arg::none, 15.4},
    {"picture-in-picture", Arg::none, 16.4},
    {"placeholder-shown", Arg::none, 0},
    {"playing", Arg::none, 15.4},
    {"popover-open", Arg::none, 17},
    {"read-only", Arg::none, 0},
    {"read-write", Arg::none, 0},
    {"required", Arg::none, 0},
    {"root", Arg::none, 0},
    {"scope", Arg::none, 0},
    {"target", Arg::none, 0},
    {"user-invalid", Arg::none, 16.5},
    {"user-valid", Arg::none, 16.5},
    {"valid", Arg::none, 0},
    {"visited", Arg::none, 0},
    {"where", Arg::selectors, 14},
    {"window-inactive", Arg::none, 0},
    // The states of scrollbar parts; they parse anywhere but match only after a scrollbar
    // pseudo-element.
    {"corner-present", Arg::none, 0},
    {"decrement", Arg::none, 0},
    {"double-button", Arg::none, 0},
    {"end", Arg::none, 0},
    {"horizontal", Arg::none, 0},
    {"increment", Arg::none, 0},
    {"no-button", Arg::none, 0},
    {"single-button", Arg::none, 0},
    {"start", Arg::none, 0},
    {"vertical", Arg::none, 0},
    {"-webkit-any", Arg::selectors, 0},
    {"-webkit-any-link", Arg::none, 0},
    {"-webkit-autofill", Arg::none, 0},
    {"-webkit-drag", Arg::none, 0},
    {"-webkit-full-screen", Arg::none, 0},
    {"-webkit-full-screen-ancestor", Arg::none, 0},
    {"-webkit-full-screen-document", Arg::none, 0},
};

// Pseudo-elements that may still be written with one colon.
constexpr std::string_view kLegacyPseudoElements[] = {"after", "before", "first-letter", "first-line"};

// The pseudo-elements it accepts; any «::-webkit-…» one is accepted as well.
constexpr Pseudo kPseudoElements[] = {
    {"after", Arg::none, 0},
    {"backdrop", Arg::none, 15.4},
    {"before", Arg::none, 0},
    {"cue", Arg::none, 0},
    {"cue", Arg::selectors, 0},
    {"file-selector-button", Arg::none, 14.1},
    {"first-letter", Arg::none, 0},
    {"first-line", Arg::none, 0},
    {"highlight", Arg::ident, 17.2},
    {"marker", Arg::none, 0},
    {"part", Arg::idents, 0},
    {"placeholder", Arg::none, 0},
    {"selection", Arg::none, 0},
    {"slotted", Arg::compound, 0},
};

// What WebKit's parser lets follow a pseudo-element in its compound (found by compiling
// each pair): a class, id, attribute, type or combinator never does.
enum class After {
    nothing,     // ::before, ::marker, ::highlight()…: only lists like :is() of what may follow
    userAction,  // ::placeholder, ::file-selector-button, ::cue, the ::-webkit- controls
    scrollbar,   // ::-webkit-scrollbar and its parts, ::-webkit-resizer
    selection,   // ::selection
    slotted,     // ::slotted(): some pseudo-elements, no pseudo-class
    part,        // ::part(): most pseudo-classes, and pseudo-elements
};

After afterPseudoElement(std::string_view name, bool functional) {
    if (name == "part") return After::part;
    if (name == "slotted") return After::slotted;
    if (name == "selection") return After::selection;
    if (name == "-webkit-resizer" || name.starts_with("-webkit-scrollbar")) return After::scrollbar;
    if (name == "placeholder" || name == "file-selector-button" || (name == "cue" && !functional) ||
        name.starts_with("-webkit-"))
        return After::userAction;
    return After::nothing;
}

// Lists whose selectors are read as following the same pseudo-element.
bool isLogicalPseudoClass(std::string_view name) {
    return name == "is" || name == "where" || name == "not" || name == "matches" || name == "-webkit-any";
}

bool isUserActionPseudoClass(std::string_view name) {
    return name == "hover" || name == "active" || name == "focus" || name == "focus-visible" || name == "focus-within";
}

bool isTreeStructuralPseudoClass(std::string_view name) {
    return name == "root" || name == "empty" || name.ends_with("-child") || name.ends_with("-of-type");
}

bool isScrollbarPseudoClass(std::string_view name) {
    for (std::string_view state : {"corner-present", "decrement", "double-button", "end", "horizontal", "increment",
                                   "no-button", "single-button", "start", "vertical", "window-inactive", "hover",
                                   "active", "enabled", "disabled"})
        if (name == state) return true;
    return false;
}

bool pseudoClassMayFollow(After after, std::string_view name, bool functional) {
    if (isLogicalPseudoClass(name)) return true;  // its selectors are judged one by one
    // So are those of :has(), after a pseudo-element that takes pseudo-classes at all.
    if (name == "has" && functional) return after != After::nothing && after != After::slotted;
    switch (after) {
        case After::part:
            return !isTreeStructuralPseudoClass(name) && !(name == "host" && functional);
        case After::userAction: return isUserActionPseudoClass(name);
        case After::scrollbar: return isScrollbarPseudoClass(name);
        case After::selection: return name == "window-inactive";
        case After::slotted:
        case After::nothing: return false;
    }
    return false;
}

bool pseudoElementMayFollow(After after, std::string_view name, bool functional) {
    switch (after) {
        case After::part: return name != "part";
        case After::slotted: return name == "before" || name == "after" || name == "marker" || name == "backdrop";
        default: return false;
    }
}

// Pseudo-classes of filter lists that no CSS defines (the page script's are read as
// extended CSS before): WebKit looks a functional pseudo-class up by its name before it
// reads the argument and drops one whose name it does not know, so the installed WebKit
// is asked once per name, not once per argument.
bool isFilterListOperator(std::string_view name) {
    for (std::string_view op : {"matches-css-after", "matches-css-before", "matches-media", "matches-path", "matches-prop",
                                "min-text-length", "others", "remove-attr", "remove-class", "style", "watch-attr"})
        if (name == op) return true;
    return false;
}

// «:is()» and «:where()» drop the selectors of their list they cannot read, empty ones
// among them, instead of failing.
bool takesForgivingList(std::string_view name) { return name == "is" || name == "where"; }

// The selector the installed WebKit is asked about for one pseudo-class or
// pseudo-element: it alone, with an argument of its kind.
std::string sampleOf(bool element, std::string_view name, Arg arg) {
    std::string sample = element ? "*::" : "*:";
    sample += name;
    switch (arg) {
        case Arg::none: return sample;
        case Arg::selectors:
        case Arg::compound: return sample + "(.a)";
        case Arg::relative: return sample + "(> .a)";
        case Arg::nth:
        case Arg::nthOf: return sample + "(2n+1)";
        case Arg::ident: return sample + "(ltr)";
        case Arg::idents: return sample + "(a)";
        case Arg::languages: return sample + "(en)";
    }
    return sample;
}

template <std::size_t N>
const Pseudo* findPseudo(const Pseudo (&table)[N], std::string_view name, bool functional) {
    for (const Pseudo& p : table)
        if (p.name == name && (p.arg != Arg::none) == functional) return &p;
    return nullptr;
}

bool isIdentStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name as the browser reads it, escapes decoded («h\over» and «\68over» are «hover»).
std::string decodedName(std::string_view written) {
    if (written.find('\\') == std::string_view::npos) return std::string(written);
    auto tokens = CssTokenizer::tokenize(written).list;
    return tokens.size() == 1 ? std::move(tokens.front().value) : std::string(written);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

Verdict unsupported(std::string message) { return {Kind::unsupported, std::move(message)}; }

// What was last seen in the selector list being read.
enum class Last { start, comma, combinator, compound };

// One selector list being read: the whole list, or the argument of a pseudo-class.
struct Frame {
    Arg arg;
    bool isHas = false;
    bool forgiving = false;  // empty selectors are dropped, not errors
    Last last = Last::start;
    bool spaceAfterCompound = false;  // white space since the last compound: maybe a descendant combinator
    std::optional<After> after;       // the current compound has a pseudo-element: what may follow it
    std::string afterElement = {};    // that pseudo-element, for the messages
    std::optional<After> inherited;   // a list after a pseudo-element: each of its compounds follows it too
    bool ofPseudoElement = false;     // the argument of ::cue() or ::slotted(), not of a pseudo-class
    std::size_t memberStart = 0;      // where the current selector of the list began
    bool memberKept = false;          // a forgiving list: some selector of it survives
    std::string droppedMember = {};   // a forgiving list: why the first dropped selector was
};

// Reads a selector list the way WebKit's CSS selector parser does, without a style
// sheet's namespaces (content blockers declare none).
class Scanner {
public:
    Scanner(std::string_view text, SafariVersion version, Judge judge) : t_(text), version_(version), judge_(judge) {}

    Verdict run() {
        stack_.push_back({Arg::selectors});
        while (i_ < t_.size()) {
            memberFault_ = false;
            if (auto verdict = step()) {
                // WebKit drops a selector of :is() or :where() it cannot read, not the list.
                if (verdict->kind == Kind::unsupported && memberFault_ && dropMember(verdict->message)) continue;
                return *verdict;
            }
        }
        if (stack_.size() > 1) return unsupported("Unbalanced parenthesis in a selector");
        if (stack_.back().last != Last::compound) return unsupported("Incomplete selector");
        return {Kind::native, {}, unconfirmed_};
    }

private:
    // Reads what starts at i_; a verdict ends the scan.
    std::optional<Verdict> step() {
        Frame& top = stack_.back();
        const char c = t_[i_];
        if (isSpace(c)) {
            if (top.last == Last::compound) top.spaceAfterCompound = true;
            ++i_;
        } else if (c == ',') {
            if (top.arg == Arg::compound) return unsupported("A selector list where one compound selector belongs");
            if (top.last != Last::compound && !(top.forgiving && top.last != Last::combinator))
                return unsupported("Empty selector in a selector list");
            if (top.last == Last::compound) top.memberKept = true;
            top.memberStart = i_ + 1;
            top.last = Last::comma;
            top.spaceAfterCompound = false;
            top.after.reset();
            ++i_;
        } else if (c == '>' || c == '+' || c == '~') {
            if (top.arg == Arg::compound) return unsupported("A combinator where one compound selector belongs");
            if (top.last == Last::combinator) return unsupported("Two combinators in a row in a selector");
            if (top.last != Last::compound && top.arg != Arg::relative)
                return unsupported("A selector cannot begin with a combinator");
            // In a pseudo-class's list after a pseudo-element each compound follows it:
            // combinators join them.
            if (top.after && !joinsCompounds(top)) return nothingMayFollow();
            top.last = Last::combinator;
            top.spaceAfterCompound = false;
            ++i_;
        } else if (c == ')') {
            if (stack_.size() == 1) return unsupported("Unbalanced parenthesis in a selector");
            if (top.last != Last::compound && !(top.forgiving && top.last != Last::combinator))
                return unsupported("Empty selector in a pseudo-class argument");
            // A list of which WebKit drops every selector matches nothing (or, negated,
            // everything): the rule would not do what it says.
            if (top.last != Last::compound && !top.memberKept && !top.droppedMember.empty()) {
                Verdict verdict = unsupported(std::move(top.droppedMember));
                stack_.pop_back();  // a forgiving list around this one drops it whole
                return memberFault(std::move(verdict));
            }
            closeArgument();
        } else if (c == '{' && stack_.size() == 1 && top.last == Last::compound) {
            return Verdict{Kind::styleBlock, {}};
        } else if (c == '|' && i_ + 1 < t_.size() && t_[i_ + 1] == '|') {
            return unsupported("The column combinator || is not supported in a selector");
        } else if (c == '*' || c == '|' || identStartsAt(i_)) {
            if (auto verdict = startCompound()) return *verdict;
            if (auto verdict = typeSelector()) return *verdict;
        } else if (c == '.' || c == '#' || c == '[' || c == ':') {
            if (auto verdict = continueCompound(c == ':')) return *verdict;
            if (c == '.' || c == '#') {
                if (!identStartsAt(i_ + 1)) return unsupported("Invalid class or id name in a selector");
                i_ = identEnd(i_ + 1);
            } else if (c == '[') {
                if (auto verdict = attribute()) return *verdict;
            } else if (auto verdict = pseudo()) {
                return *verdict;
            }
        } else {
            return unsupported(std::string("Unexpected character '") + c + "' in a selector");
        }
        return std::nullopt;
    }

    // A fault of one selector that a forgiving list would drop alone.
    Verdict memberFault(Verdict verdict) {
        memberFault_ = true;
        return verdict;
    }

    // Skips the selector of the innermost forgiving list that holds a fault, as WebKit
    // drops it; false when no forgiving list holds it or its end cannot be found.
    bool dropMember(const std::string& why) {
        std::size_t list = stack_.size();
        while (list > 0 && !stack_[list - 1].forgiving) --list;
        if (list == 0) return false;
        const std::size_t end = memberEnd(stack_[list - 1].memberStart);
        if (end == std::string_view::npos) return false;
        stack_.resize(list);
        Frame& top = stack_.back();
        top.last = Last::comma;
        top.spaceAfterCompound = false;
        top.after.reset();
        if (top.droppedMember.empty()) top.droppedMember = why;
        i_ = end;
        return true;
    }

    // The «,» or «)» that ends the list member starting at j, past strings, escapes
    // and brackets; npos when they do not close.
    std::size_t memberEnd(std::size_t j) const {
        std::vector<char> closers;
        for (; j < t_.size(); ++j) {
            const char c = t_[j];
            if (c == '\\') {
                ++j;
            } else if (c == '"' || c == '\'') {
                const std::size_t close = t_.find(c, j + 1);
                if (close == std::string_view::npos) return close;
                j = close;
            } else if (c == '(' || c == '[') {
                closers.push_back(c == '(' ? ')' : ']');
            } else if (c == ')' || c == ']') {
                if (closers.empty()) return c == ')' ? j : std::string_view::npos;
                if (closers.back() != c) return std::string_view::npos;
                closers.pop_back();
            } else if (c == ',' && closers.empty()) {
                return j;
            }
        }
        return std::string_view::npos;
    }

    // The end of the argument whose «(» is just before j, past strings, escapes and
    // brackets; npos when it does not close.
    std::size_t argumentEnd(std::size_t j) const {
        const std::size_t close = memberEnd(j);
        if (close == std::string_view::npos) return close;
        if (t_[close] == ')') return close + 1;
        return argumentEnd(close + 1);
    }

    // A type or universal selector, which only a compound's start may hold.
    std::optional<Verdict> startCompound() {
        Frame& top = stack_.back();
        if (top.last == Last::compound && !top.spaceAfterCompound)
            return unsupported("A type selector must come first in its compound selector");
        return beginCompound();
    }

    // A class, id, attribute or pseudo selector: a new compound after white space.
    std::optional<Verdict> continueCompound(bool pseudo) {
        Frame& top = stack_.back();
        if (top.last != Last::compound || top.spaceAfterCompound) {
            if (top.inherited && !pseudo) return nothingMayFollow();
            return beginCompound();
        }
        // What may follow a pseudo-element is judged in pseudo().
        if (top.after && !pseudo) return nothingMayFollow();
        return std::nullopt;
    }

    std::optional<Verdict> beginCompound() {
        Frame& top = stack_.back();
        if (top.last == Last::compound) {
            // White space between two compounds: the descendant combinator.
            if (top.arg == Arg::compound) return unsupported("A combinator where one compound selector belongs");
            if (top.after && !joinsCompounds(top)) return nothingMayFollow();
        }
        top.last = Last::compound;
        top.spaceAfterCompound = false;
        top.after = top.inherited;
        return std::nullopt;
    }

    static bool joinsCompounds(const Frame& frame) { return frame.inherited && !frame.ofPseudoElement; }

    // A selector of a list like :is() may drop alone.
    Verdict nothingMayFollow() {
        return memberFault(
            unsupported("Only some pseudo-classes may follow ::" + stack_.back().afterElement + " in a selector"));
    }

    // Whether a pseudo-class or pseudo-element may follow the pseudo-element of the compound.
    std::optional<Verdict> mayFollow(bool element, const std::string& name, bool functional) {
        const Frame& top = stack_.back();
        if (!top.after) return std::nullopt;
        if (element ? pseudoElementMayFollow(*top.after, name, functional)
                    : pseudoClassMayFollow(*top.after, name, functional))
            return std::nullopt;
        return memberFault(unsupported((element ? "::" : ":") + name + " may not follow ::" + top.afterElement +
                                       " in a selector"));
    }

    void followPseudoElement(const std::string& name, bool functional) {
        Frame& top = stack_.back();
        top.after = afterPseudoElement(name, functional);
        top.afterElement = name;
    }

    // «E», «*», «*|E», «|E»: no namespace prefix is declared, so no other prefix parses.
    std::optional<Verdict> typeSelector() {
        const auto name = [&]() -> bool {
            if (i_ < t_.size() && t_[i_] == '*') {
                ++i_;
                return true;
            }
            if (!identStartsAt(i_)) return false;
            i_ = identEnd(i_);
            return true;
        };
        const std::size_t start = i_;
        if (t_[i_] == '|') {
            ++i_;
            if (!name()) return unsupported("Invalid type selector");
            return std::nullopt;
        }
        name();
        if (i_ < t_.size() && t_[i_] == '|' && !(i_ + 1 < t_.size() && t_[i_ + 1] == '=')) {
            if (t_[start] != '*' || i_ != start + 1) return unsupported("Undeclared namespace prefix in a selector");
            ++i_;
            if (!name()) return unsupported("Invalid type selector");
        }
        return std::nullopt;
    }

    void closeArgument() {
        stack_.pop_back();
        stack_.back().last = Last::compound;
        ++i_;
    }

    bool identStartsAt(std::size_t j) const {
        if (j >= t_.size()) return false;
        const auto c = static_cast<unsigned char>(t_[j]);
        if (isIdentStart(c) || (c == '\\' && j + 1 < t_.size())) return true;
        if (c == '-' && j + 1 < t_.size()) {
            const auto d = static_cast<unsigned char>(t_[j + 1]);
            return isIdentStart(d) || d == '-' || (d == '\\' && j + 2 < t_.size());
        }
        return false;
    }

    // The end of the identifier (with its escapes) that starts at j.
    std::size_t identEnd(std::size_t j) const {
        while (j < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[j]);
            if (c == '\\' && j + 1 < t_.size()) {
                j = escapeEnd(j);
            } else if (isIdentChar(c)) {
                ++j;
            } else {
                break;
            }
        }
        return j;
    }

    // The end of the escape at j: up to six hex digits and one white space after
    // them («\\31 »), or any one other character.
    std::size_t escapeEnd(std::size_t j) const {
        const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        std::size_t k = j + 1;
        if (!isHex(t_[k])) return k + 1;
        while (k < t_.size() && k < j + 7 && isHex(t_[k])) ++k;
        if (k < t_.size() && isSpace(t_[k])) ++k;
        return k;
    }

    void skipSpaces() {
        while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
    }

    // Moves past the string that opens at i_; false when it is not closed.
    bool skipString() {
        const char quote = t_[i_];
        for (std::size_t j = i_ + 1; j < t_.size(); ++j) {
            if (t_[j] == '\\') {
                ++j;
            } else if (t_[j] == quote) {
                i_ = j + 1;
                return true;
            } else if (t_[j] == '\n') {
                return false;
            }
        }
        return false;
    }

    // «[name]», «[name op value]», «[name op value i]»: the name with no prefix or the
    // «*|» and «|» ones, the value an identifier or a string, «i» the only flag.
    std::optional<Verdict> attribute() {
        const std::size_t close = findAttributeEnd();
        if (close == std::string_view::npos) return unsupported("Unclosed attribute selector");
        const auto invalid = unsupported("Invalid attribute selector");
        ++i_;
        skipSpaces();
        if (i_ + 1 < close && (t_[i_] == '*' || t_[i_] == '|')) {
            if (t_[i_] == '*' && t_[i_ + 1] != '|') return invalid;
            if (t_[i_] == '*') ++i_;
            if (t_[i_] == '|' && t_[i_ + 1] != '=') ++i_;
        }
        if (!identStartsAt(i_)) return invalid;
        i_ = identEnd(i_);
        if (i_ < close && t_[i_] == '|' && t_[i_ + 1] != '=') return unsupported("Undeclared namespace prefix in a selector");
        skipSpaces();
        if (i_ == close) {
            ++i_;
            return std::nullopt;
        }
        if (t_[i_] != '=') {
            if (std::string_view("~|^$*").find(t_[i_]) == std::string_view::npos || t_[i_ + 1] != '=') return invalid;
            ++i_;
        }
        ++i_;
        skipSpaces();
        if (i_ < close && (t_[i_] == '"' || t_[i_] == '\'')) {
            if (!skipString()) return invalid;
        } else if (identStartsAt(i_)) {
            i_ = identEnd(i_);
        } else {
            return invalid;
        }
        skipSpaces();
        if (i_ < close && (t_[i_] == 'i' || t_[i_] == 'I')) {
            ++i_;
            skipSpaces();
        }
        if (i_ != close) return invalid;
        ++i_;
        return std::nullopt;
    }

    // The «]» that ends the attribute selector opening at i_, past strings and escapes.
    std::size_t findAttributeEnd() const {
        const std::size_t end =
            CssScan::findOutsideStrings(t_, i_ + 1, [](std::size_t, char c) { return c == ']' || c == '['; });
        return end != std::string_view::npos && t_[end] == ']' ? end : std::string_view::npos;
    }

    // An+B: «odd», «even», «3», «-n», «2n+1», «-2n - 3».
    bool anPlusB() {
        skipSpaces();
        if (identStartsAt(i_)) {
            const std::size_t end = identEnd(i_);
            const std::string word = lowered(t_.substr(i_, end - i_));
            if (word == "odd" || word == "even") {
                i_ = end;
                skipSpaces();
                return true;
            }
        }
        if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
        bool digits = false;
        while (i_ < t_.size() && isDigit(t_[i_])) {
            ++i_;
            digits = true;
        }
        if (i_ < t_.size() && (t_[i_] == 'n' || t_[i_] == 'N')) {
            ++i_;
            skipSpaces();
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) {
                ++i_;
                skipSpaces();
                if (i_ >= t_.size() || !isDigit(t_[i_])) return false;
                while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
            }
        } else if (!digits) {
            return false;
        }
        skipSpaces();
        return true;
    }

    // Reads the argument of a functional pseudo that is no selector list, to its «)».
    std::optional<Verdict> plainArgument(Arg arg, const std::string& name) {
        const auto invalid = unsupported("Invalid argument of " + name);
        switch (arg) {
            case Arg::nth:
            case Arg::nthOf: {
                if (!anPlusB()) return invalid;
                if (arg == Arg::nthOf && i_ + 2 < t_.size() && lowered(t_.substr(i_, 2)) == "of" && isSpace(t_[i_ + 2])) {
                    i_ += 2;
                    stack_.push_back({Arg::selectors});
                    return std::nullopt;
                }
                break;
            }
            case Arg::ident:
                skipSpaces();
                if (!identStartsAt(i_)) return invalid;
                i_ = identEnd(i_);
                skipSpaces();
                break;
            case Arg::idents:
                skipSpaces();
                if (!identStartsAt(i_)) return invalid;
                while (identStartsAt(i_)) {
                    i_ = identEnd(i_);
                    skipSpaces();
                }
                break;
            case Arg::languages:
                for (bool first = true; first || (i_ < t_.size() && t_[i_] == ','); first = false) {
                    if (!first) ++i_;
                    skipSpaces();
                    if (i_ < t_.size() && (t_[i_] == '"' || t_[i_] == '\'')) {
                        if (!skipString()) return invalid;
                    } else if (identStartsAt(i_)) {
                        i_ = identEnd(i_);
                    } else {
                        return invalid;
                    }
                    skipSpaces();
                }
                break;
            default: return invalid;
        }
        if (i_ >= t_.size() || t_[i_] != ')') return invalid;
        ++i_;
        return std::nullopt;
    }

    // Reads one pseudo-class or pseudo-element; a verdict ends the scan.
    std::optional<Verdict> pseudo() {
        const std::size_t colon = i_;
        // What the compound followed before this one: the argument of ::slotted() follows it too.
        const std::optional<After> followed = stack_.back().after;
        const std::string followedElement = stack_.back().afterElement;
        const bool doubleColon = i_ + 1 < t_.size() && t_[i_ + 1] == ':';
        const std::size_t start = i_ + (doubleColon ? 2 : 1);
        if (!identStartsAt(start)) return unsupported("Invalid pseudo-class in a selector");
        const std::size_t end = identEnd(start);
        const std::string name = lowered(decodedName(t_.substr(start, end - start)));
        const bool functional = end < t_.size() && t_[end] == '(';
        i_ = functional ? end + 1 : end;
        const bool element =
            doubleColon || (!functional && std::find(std::begin(kLegacyPseudoElements), std::end(kLegacyPseudoElements),
                                                     name) != std::end(kLegacyPseudoElements));

        const Pseudo* found = nullptr;
        std::optional<std::string> droppedBy;  // the installed WebKit's version when it drops this one
        if (element) {
            if (stack_.size() > 1) return memberFault(unsupported("A pseudo-element inside a pseudo-class argument"));
            if (!name.starts_with("-webkit-") || functional) {
                found = findPseudo(kPseudoElements, name, functional);
                if (!found) return unknownPseudo(colon, true, functional, name);
            }
            if (auto refused = mayFollow(true, name, functional)) return refused;
            droppedBy = droppedByInstalledWebKit(sampleOf(true, name, found ? found->arg : Arg::none));
        } else {
            found = findPseudo(kPseudoClasses, name, functional);
            // After ::part() one the grammar does not know is kept when WebKit keeps it alone.
            if (found || stack_.back().after != After::part) {
                if (auto refused = mayFollow(false, name, functional)) return refused;
            }
            if (found) droppedBy = droppedByInstalledWebKit(sampleOf(false, name, found->arg));
            // WebKit refuses :has() inside :has(); the extended-CSS script takes it.
            const bool nestedHas =
                name == "has" && std::any_of(stack_.begin(), stack_.end(), [](const Frame& f) { return f.isHas; });
            if (functional && CosmeticRule::isExtendedPseudoClass(name) &&
                (!found || nestedHas || version_.doubleValue() < found->since || droppedBy)) {
                return Verdict{Kind::extended, {}};
            }
            if (!found) return unknownPseudo(colon, false, functional, name);
        }
        if (found && version_.doubleValue() < found->since)
            return memberFault(
                unsupported((element ? "::" : ":") + name + " is not supported by " + version_.debugDescription()));
        if (droppedBy) return memberFault(unsupported(unsupportedPseudo(element, name) + droppedReason(*droppedBy)));
        if (element) followPseudoElement(name, functional);
        if (!functional) return std::nullopt;
        const Arg arg = found ? found->arg : Arg::selectors;
        if (arg == Arg::selectors || arg == Arg::relative || arg == Arg::compound) {
            // The selectors of :not(), :is(), ::slotted()… after a pseudo-element follow it as well.
            Frame argument{arg, !element && name == "has", !element && takesForgivingList(name)};
            argument.inherited = followed;
            argument.ofPseudoElement = element;
            argument.afterElement = followedElement;
            stack_.push_back(std::move(argument));
            stack_.back().memberStart = i_;
            return std::nullopt;
        }
        return plainArgument(arg, (element ? "::" : ":") + name);
    }

    static std::string unsupportedPseudo(bool element, const std::string& name) {
        return (element ? "Unsupported pseudo-element ::" : "Unsupported pseudo-class :") + name;
    }
    static std::string droppedReason(const std::string& webKitVersion) {
        return ": the installed WebKit " + webKitVersion + " drops it";
    }
    static std::string couldNotBeAsked(const std::string& webKitVersion) {
        return ": the installed WebKit" + (webKitVersion.empty() ? std::string() : " " + webKitVersion) +
               " could not be asked about it";
    }

    std::optional<std::string> droppedByInstalledWebKit(const std::string& sample) {
        if (judge_ != Judge::installedWebKit) return std::nullopt;
        auto dropped = InstalledWebKit::dropsSample(sample);
        if (!dropped && !InstalledWebKit::isKnownKept(sample)) unconfirmed_ = true;
        return dropped;
    }

    // A pseudo-class or pseudo-element the grammar does not know: the installed WebKit
    // is asked about it as written, with its argument, and has the last word. `colon`
    // is where it starts; i_ is past its name and its «(».
    std::optional<Verdict> unknownPseudo(std::size_t colon, bool element, bool functional, const std::string& name) {
        const std::size_t end = functional ? argumentEnd(i_) : i_;
        if (end == std::string_view::npos) return unsupported("Unbalanced parenthesis in a selector");
        if (element && stack_.back().after)
            return memberFault(unsupported("::" + name + " may not follow ::" + stack_.back().afterElement + " in a selector"));
        std::optional<InstalledWebKit::SampleVerdict> verdict;
        if (judge_ == Judge::installedWebKit) {
            const bool byName = !element && functional && isFilterListOperator(name);
            verdict = InstalledWebKit::judgeSample(byName ? "*:" + name + "()"
                                                          : "*" + std::string(t_.substr(colon, end - colon)));
        }
        if (!verdict) return memberFault(unsupported(unsupportedPseudo(element, name)));
        if (!verdict->answered)
            return memberFault(unsupported(unsupportedPseudo(element, name) + couldNotBeAsked(verdict->webKitVersion)));
        if (!verdict->kept) return memberFault(unsupported(unsupportedPseudo(element, name) + droppedReason(verdict->webKitVersion)));
        // The installed WebKit is of the newest Safari, and the table does not say when the
        // name arrived: an older target may not parse it.
        if (!version_.isSafari26orGreater())
            return memberFault(unsupported(unsupportedPseudo(element, name) + ": only the installed WebKit " +
                                           verdict->webKitVersion + ", newer than " + version_.debugDescription() +
                                           ", is known to keep it"));
        i_ = end;
        if (element) followPseudoElement(name, functional);
        return std::nullopt;
    }

    std::string_view t_;
    SafariVersion version_;
    Judge judge_;
    std::size_t i_ = 0;
    std::vector<Frame> stack_;
    bool memberFault_ = false;  // the verdict of this step is a fault of one list member
    bool unconfirmed_ = false;  // a pseudo the installed WebKit could not be asked about
};

}  // namespace

std::vector<std::string> pseudoSamples() {
    std::vector<std::string> samples;
    for (const Pseudo& p : kPseudoClasses) samples.push_back(sampleOf(false, p.name, p.arg));
    for (const Pseudo& p : kPseudoElements) samples.push_back(sampleOf(true, p.name, p.arg));
    return samples;
}

bool takesCssArgument(std::string_view name, bool element) {
    const std::string lower = lowered(name);
    return (element ? findPseudo(kPseudoElements, lower, true) : findPseudo(kPseudoClasses, lower, true)) != nullptr;
}

std::optional<std::string> foreignFilterType(std::string_view content) {
    if (content.starts_with("^responseheader(")) return "Response header filtering is not supported";
    if (content.starts_with('^')) return "HTML filtering rules are not supported";
    return std::nullopt;
}

Verdict classify(std::string_view selectorList, SafariVersion version, Judge judge) {
    if (auto message = foreignFilterType(selectorList)) return unsupported(std::move(*message));
    return Scanner(selectorList, version, judge).run();
}

namespace {

// Calls visit(i, c) for each character of text that stands outside quotes, attribute
// brackets and parentheses, until visit answers true; gives that position, or npos.
template <class Visit>
std::size_t findTopLevel(std::string_view text, Visit visit) {
    int depth = 0;
    bool inAttribute = false;
    return CssScan::findOutsideStrings(text, 0, [&](std::size_t i, char c) {
        if (inAttribute) {
            if (c == ']') inAttribute = false;
        } else if (c == '[') {
            inAttribute = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0) {
            return visit(i, c);
        }
        return false;
    });
}

}  // namespace

std::optional<std::string_view> styleBlockBody(std::string_view content) {
    const std::size_t open = findTopLevel(content, [](std::size_t, char c) { return c == '{'; });
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = content.rfind('}');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    return content.substr(open + 1, close - open - 1);
}

bool isRemovalStyle(std::string_view body) {
    std::string compact;
    for (const char c : body)
        if (!isSpace(c)) compact.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return compact == "remove:true" || compact == "remove:true;";
}

std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    findTopLevel(list, [&](std::size_t i, char c) {
        if (c == ',') {
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
        return false;
    });
    out.push_back(list.substr(std::min(start, list.size())));
    for (auto& selector : out) {
        while (!selector.empty() && isSpace(selector.front())) selector.remove_prefix(1);
        while (!selector.empty() && isSpace(selector.back())) selector.remove_suffix(1);
    }
    return out;
}

}  // namespace tessiva::converter::CssSelector
