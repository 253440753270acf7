#include "converter/CssSelector.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "converter/CosmeticRule.h"

namespace tessiva::converter::CssSelector {

namespace {

// What a functional pseudo-class takes between its parentheses.
enum class Arg {
    none,       // not functional
    selectors,  // a selector list
    relative,   // a relative selector list («:has(> a)»)
    opaque,     // something else (An+B, a language, an identifier): not looked into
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
    {"dir", Arg::opaque, 16.4},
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
    {"host", Arg::selectors, 0},
    {"hover", Arg::none, 0},
    {"in-range", Arg::none, 0},
    {"indeterminate", Arg::none, 0},
    {"invalid", Arg::none, 0},
    {"is", Arg::selectors, 14},
    {"lang", Arg::opaque, 0},
    {"last-child", Arg::none, 0},
    {"last-of-type", Arg::none, 0},
    {"link", Arg::none, 0},
    {"matches", Arg::selectors, 0},
    {"modal", Arg::none, 15.6},
    {"not", Arg::selectors, 0},
    {"nth-child", Arg::opaque, 0},
    {"nth-last-child", Arg::opaque, 0},
    {"nth-last-of-type", Arg::opaque, 0},
    {"nth-of-type", Arg::opaque, 0},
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
    {"-webkit-any", Arg::selectors, 0},
    {"-webkit-any-link", Arg::none, 0},
    {"-webkit-autofill", Arg::none, 0},
    {"-webkit-drag", Arg::none, 0},
    {"-webkit-full-screen", Arg::none, 0},
    {"-webkit-full-screen-ancestor", Arg::none, 0},
    {"-webkit-full-screen-document", Arg::none, 0},
    // Pseudo-elements that may still be written with one colon.
    {"after", Arg::none, 0},
    {"before", Arg::none, 0},
    {"first-letter", Arg::none, 0},
    {"first-line", Arg::none, 0},
};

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
    {"highlight", Arg::opaque, 17.2},
    {"marker", Arg::none, 0},
    {"part", Arg::opaque, 0},
    {"placeholder", Arg::none, 0},
    {"selection", Arg::none, 0},
    {"slotted", Arg::selectors, 0},
};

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

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

Verdict unsupported(std::string message) { return {Kind::unsupported, std::move(message)}; }

// What was last seen in the selector list being read.
enum class Last { start, comma, combinator, compound };

struct Frame {
    Arg arg;
    bool isHas = false;
    Last last = Last::start;
    int depth = 0;  // parentheses open inside an opaque argument
};

class Scanner {
public:
    Scanner(std::string_view text, SafariVersion version) : t_(text), version_(version) {}

    Verdict run() {
        std::vector<Frame> stack{{Arg::selectors}};
        while (i_ < t_.size()) {
            Frame& top = stack.back();
            const char c = t_[i_];
            if (top.arg == Arg::opaque) {
                if (c == '"' || c == '\'') {
                    if (!skipString()) return unsupported("Unclosed string in a selector");
                } else if (c == '(') {
                    ++top.depth;
                    ++i_;
                } else if (c == ')' && top.depth > 0) {
                    --top.depth;
                    ++i_;
                } else if (c == ')') {
                    stack.pop_back();
                    stack.back().last = Last::compound;
                    ++i_;
                } else {
                    ++i_;
                }
                continue;
            }
            if (isSpace(c)) {
                ++i_;
            } else if (c == ',') {
                if (top.last != Last::compound) return unsupported("Empty selector in a selector list");
                top.last = Last::comma;
                ++i_;
            } else if (c == '>' || c == '+' || c == '~') {
                if (top.last == Last::combinator) return unsupported("Two combinators in a row in a selector");
                if (top.last != Last::compound && top.arg != Arg::relative)
                    return unsupported("A selector cannot begin with a combinator");
                top.last = Last::combinator;
                ++i_;
            } else if (c == '*' || c == '|') {
                top.last = Last::compound;
                ++i_;
            } else if (c == '.' || c == '#') {
                if (!identStartsAt(i_ + 1)) return unsupported("Invalid class or id name in a selector");
                i_ = identEnd(i_ + 1);
                top.last = Last::compound;
            } else if (c == '[') {
                if (!skipAttribute()) return unsupported("Unclosed attribute selector");
                top.last = Last::compound;
            } else if (c == ':') {
                if (auto verdict = pseudo(stack)) return *verdict;
            } else if (c == ')') {
                if (stack.size() == 1) return unsupported("Unbalanced parenthesis in a selector");
                if (top.last != Last::compound) return unsupported("Empty selector in a pseudo-class argument");
                stack.pop_back();
                stack.back().last = Last::compound;
                ++i_;
            } else if (c == '{' && stack.size() == 1 && top.last == Last::compound) {
                return {Kind::styleBlock, {}};
            } else if (identStartsAt(i_)) {
                i_ = identEnd(i_);
                top.last = Last::compound;
            } else {
                return unsupported(std::string("Unexpected character '") + c + "' in a selector");
            }
        }
        if (stack.size() > 1) return unsupported("Unbalanced parenthesis in a selector");
        if (stack.back().last != Last::compound) return unsupported("Incomplete selector");
        return {Kind::native, {}};
    }

private:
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

    // Moves past the string that opens at i_; false when it is not closed.
    bool skipString() {
        const char quote = t_[i_];
        for (std::size_t j = i_ + 1; j < t_.size(); ++j) {
            if (t_[j] == '\\') {
                ++j;
            } else if (t_[j] == quote) {
                i_ = j + 1;
                return true;
            }
        }
        return false;
    }

    bool skipAttribute() {
        ++i_;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == ']') {
                ++i_;
                return true;
            }
            if (c == '"' || c == '\'') {
                if (!skipString()) return false;
            } else if (c == '\\') {
                i_ += 2;
            } else if (c == '[') {
                return false;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // Reads one pseudo-class or pseudo-element; a verdict ends the scan.
    std::optional<Verdict> pseudo(std::vector<Frame>& stack) {
        const bool element = i_ + 1 < t_.size() && t_[i_ + 1] == ':';
        const std::size_t start = i_ + (element ? 2 : 1);
        if (!identStartsAt(start)) return unsupported("Invalid pseudo-class in a selector");
        const std::size_t end = identEnd(start);
        const std::string name = lowered(t_.substr(start, end - start));
        const bool functional = end < t_.size() && t_[end] == '(';
        i_ = functional ? end + 1 : end;
        stack.back().last = Last::compound;

        const Pseudo* found = nullptr;
        if (element) {
            if (!name.starts_with("-webkit-")) {
                found = findPseudo(kPseudoElements, name, functional);
                if (!found) return unsupported("Unsupported pseudo-element ::" + name);
            }
        } else {
            found = findPseudo(kPseudoClasses, name, functional);
            // WebKit refuses :has() inside :has(); the extended-CSS script takes it.
            const bool nestedHas =
                name == "has" && std::any_of(stack.begin(), stack.end(), [](const Frame& f) { return f.isHas; });
            if (functional && CosmeticRule::isExtendedPseudoClass(name) &&
                (!found || nestedHas || version_.doubleValue() < found->since)) {
                return Verdict{Kind::extended, {}};
            }
            if (!found) {
                return unsupported("Unsupported pseudo-class :" + name);
            }
        }
        if (found) {
            if (version_.doubleValue() < found->since)
                return unsupported((element ? "::" : ":") + name + " is not supported by " +
                                   version_.debugDescription());
        }
        if (functional) stack.push_back({found ? found->arg : Arg::opaque, !element && name == "has"});
        return std::nullopt;
    }

    std::string_view t_;
    SafariVersion version_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<std::string> foreignFilterType(std::string_view content) {
    if (content.starts_with("^responseheader(")) return "Response header filtering is not supported";
    if (content.starts_with('^')) return "HTML filtering rules are not supported";
    return std::nullopt;
}

Verdict classify(std::string_view selectorList, SafariVersion version) {
    if (auto message = foreignFilterType(selectorList)) return unsupported(std::move(*message));
    return Scanner(selectorList, version).run();
}

std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    int depth = 0;
    char quote = 0;
    bool inAttribute = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '\\') {
            ++i;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (inAttribute) {
            if (c == ']') inAttribute = false;
        } else if (c == '[') {
            inAttribute = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(list.substr(std::min(start, list.size())));
    for (auto& selector : out) {
        while (!selector.empty() && isSpace(selector.front())) selector.remove_prefix(1);
        while (!selector.empty() && isSpace(selector.back())) selector.remove_suffix(1);
    }
    return out;
}

}  // namespace tessiva::converter::CssSelector
