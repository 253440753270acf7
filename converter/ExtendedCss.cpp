/*
 * Checks an extended selector by walking it the way it nests, without running it. `refusal` cuts
 * off a declaration block and gives the selector to `Reader`, which goes from list to complex
 * selector to compound. A compound separates the applier's pseudo-classes from the CSS around
 * them: the CSS goes to `CssSelector::classify`, and an argument that holds selectors goes back to
 * the list step. The first problem at any depth is thrown as `Refused`, and `refusal` turns it
 * into the returned message.
 */
#include "converter/ExtendedCss.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "converter/CssScan.h"
#include "converter/CssSelector.h"

namespace tessiva::converter::ExtendedCss {
namespace {

// The pseudo-classes the applier runs itself.
constexpr std::array<std::string_view, 18> kApplierPseudoClasses{
    "has", "-abp-has", "is", "not", "has-text", "contains", "-abp-contains", "matches-css", "matches-css-before",
    "matches-css-after", "if", "if-not", "xpath", "nth-ancestor", "upward", "remove", "matches-attr",
    "matches-property"};

bool isApplierPseudoClass(std::string_view name) {
    return std::find(kApplierPseudoClasses.begin(), kApplierPseudoClasses.end(), name) != kApplierPseudoClasses.end();
}
// Left to the page's own selector engine unless an applier pseudo-class is inside.
bool isNativeWhenPlain(std::string_view name) { return name == "has" || name == "is" || name == "not"; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Thrown from any depth of the reading and caught only in `refusal`, so the steps between need no
// error results.
struct Refused {
    std::string message;
};

// The index of the bracket closing the one at `open`, past quotes and escapes.
std::size_t closingOf(std::string_view text, std::size_t open) {
    // Holds the closing brackets still awaited, innermost last. In "([)]" the ")" arrives while
    // "]" is awaited, so the text is refused although its counts balance.
    std::vector<char> stack{text[open] == '(' ? ')' : ']'};
    const std::size_t close = CssScan::findOutsideStrings(text, open + 1, [&](std::size_t, char c) {
        if (c == '(' || c == '[') {
            stack.push_back(c == '(' ? ')' : ']');
        } else if (c == ')' || c == ']') {
            if (c != stack.back()) throw Refused{"Unbalanced brackets in an extended selector"};
            stack.pop_back();
        }
        return stack.empty();
    });
    if (close == std::string_view::npos) throw Refused{"Unclosed bracket in an extended selector"};
    return close;
}

// Calls visit(i) for each character of text outside quotes and brackets, until it
// answers true; gives that index, or npos. An unclosed quote runs to the end.
template <class Visit>
std::size_t findOutsideBrackets(std::string_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"' || c == '\'') {
            const std::size_t end = text.find(c, i + 1);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '(' || c == '[') {
            // Continues after the matching bracket, so `visit` sees neither the brackets nor what
            // they hold. An unbalanced group throws from here, whatever the caller was looking
            // for.
            i = closingOf(text, i);
        } else if (visit(i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Splits at the top-level occurrences of `separator`.
std::vector<std::string_view> splitTopLevel(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    findOutsideBrackets(text, [&](std::size_t i) {
        if (text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
        return false;
    });
    // The last piece is added even when empty: "a," gives "a" and "", and `complex` then refuses
    // the empty one.
    parts.push_back(text.substr(std::min(start, text.size())));
    return parts;
}

bool holdsApplierPseudoClass(std::string_view text) {
    return std::any_of(kApplierPseudoClasses.begin(), kApplierPseudoClasses.end(), [&](std::string_view name) {
        // A plain text search, so a name is found at any depth: ":not(.x:contains(Ad))" counts
        // because of ":contains(". The names skipped here do not by themselves need the applier.
        return !isNativeWhenPlain(name) && text.find(":" + std::string(name) + "(") != std::string_view::npos;
    });
}

std::string unquote(std::string_view text) {
    text = trimBlanks(text);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// The reading methods return nothing: coming back without a throw means the text was accepted.
// They call each other recursively, one round for each nested selector list.
class Reader {
public:
    // The applier runs in the pages of the browser the extension lives in, whatever Safari
    // version the blockers target and whatever the WebKit that compiles them drops: its
    // plain CSS is read with the newest grammar alone.
    Reader() = default;

    void list(std::string_view text) {
        for (const auto complex : splitTopLevel(text, ',')) this->complex(complex);
    }

private:
    // Compounds joined by combinators; a relative one starts with a combinator.
    void complex(std::string_view text) {
        text = trimBlanks(text);
        std::string current;
        std::size_t steps = 0;
        // Checks the compound gathered so far. With nothing gathered it does nothing, so in "a >
        // b" the blank after "a" ends that compound, the ">" and the next blank add no step, and a
        // leading combinator is accepted.
        const auto flush = [&] {
            if (trimBlanks(current).empty()) return;
            compound(trimBlanks(current));
            ++steps;
            current.clear();
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                // Keeps the escaped character with its backslash, so an escaped blank or ">" does
                // not end the compound. `substr` stops at the end of the text when the backslash
                // comes last.
                current += text.substr(i, 2);
                ++i;
            } else if (c == '"' || c == '\'') {
                const std::size_t end = text.find(c, i + 1);
                if (end == std::string_view::npos) throw Refused{"Unclosed quote in an extended selector"};
                current += text.substr(i, end - i + 1);
                i = end;
            } else if (c == '(' || c == '[') {
                const std::size_t end = closingOf(text, i);
                // Copied whole, so that the "~" of "[class~=ad]" or the ">" of ":has(> a)" is not
                // taken for a combinator of this level.
                current += text.substr(i, end - i + 1);
                i = end;
            } else if (c == '>' || c == '+' || c == '~' || isBlank(c)) {
                flush();
            } else {
                current += c;
            }
        }
        flush();
        // Reached with no steps for an empty piece of a list and for one made of combinators
        // alone.
        if (steps == 0) throw Refused{"Empty selector in an extended selector"};
    }

    // Its plain CSS, which the page's selector engine reads, and the applier's pseudo-classes.
    void compound(std::string_view text) {
        // Gathers what the page's engine has to parse. For "div:has(> a):contains(Ad)" it ends as
        // "div:has(> a)", while ":contains" goes to `operation`. For "div:has(:contains(Ad))" it
        // ends as "div", and the argument of ":has" is read as a selector list.
        std::string css;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '\\') {
                css += text.substr(i, 2);
                i += 2;
                continue;
            }
            if (c == '[' || c == '(') {
                const std::size_t end = closingOf(text, i);
                // Brackets not consumed by an applier pseudo-class stay plain CSS, so a colon
                // inside an attribute value does not start a pseudo-class here.
                css += text.substr(i, end - i + 1);
                i = end + 1;
                continue;
            }
            if (c == ':' && (i + 1 >= text.size() || text[i + 1] != ':')) {
                std::size_t end = i + 1;
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                             text[end] == '_'))
                    ++end;
                const std::string_view name = text.substr(i + 1, end - i - 1);
                // A name outside the table, or one without "(", falls through and is copied
                // character by character for `classify` to judge.
                if (end > i + 1 && end < text.size() && text[end] == '(' && isApplierPseudoClass(name)) {
                    const std::size_t close = closingOf(text, end);
                    const std::string_view arg = trimBlanks(text.substr(end + 1, close - end - 1));
                    // The page refuses :has() inside :has(): the applier runs the outer one.
                    if (isNativeWhenPlain(name) && !holdsApplierPseudoClass(arg) &&
                        !(name == "has" && arg.find(":has(") != std::string_view::npos))
                        css += text.substr(i, close - i + 1);
                    else
                        operation(name, arg);
                    i = close + 1;
                    continue;
                }
            }
            css += c;
            ++i;
        }
        const std::string_view plain = trimBlanks(css);
        // A compound may consist of applier pseudo-classes alone, such as ":contains(Ad)", which
        // leaves no CSS to judge.
        if (plain.empty()) return;
        const auto verdict = CssSelector::classify(plain, version_, CssSelector::Judge::grammar);
        if (verdict.kind != CssSelector::Kind::native)
            throw Refused{"The page cannot read «" + std::string(plain) + "» of an extended selector" +
                          (verdict.message.empty() ? std::string() : ": " + verdict.message)};
    }

    // Checks the argument as far as its pseudo-class has a form tested here. Names without a
    // branch, such as "contains", "xpath" or "remove", are accepted with their argument unread.
    void operation(std::string_view name, std::string_view arg) {
        if (name == "has" || name == "-abp-has" || name == "if" || name == "if-not" || name == "is" || name == "not") {
            list(arg);
        } else if (name.starts_with("matches-css")) {
            if (arg.find(':') == std::string_view::npos)
                throw Refused{":" + std::string(name) + " needs \"property: value\""};
        } else if (name == "nth-ancestor" || name == "upward") {
            const std::string text(arg);
            char* end = nullptr;
            const long count = std::strtol(text.c_str(), &end, 10);
            // The number must take up the whole argument: "3" and "+3" are counts, "3a" and "+"
            // are not.
            const bool isCount = !text.empty() && end == text.c_str() + text.size() &&
                                 text.find_first_not_of("+-0123456789") == std::string::npos;
            if (isCount) {
                // A number out of range is refused for ":upward" too, not tried as a selector.
                // `strtol` clamps a huge number to the limits of long, which this range also
                // excludes.
                if (count < 1 || count >= 256) throw Refused{":" + std::string(name) + " needs a count from 1 to 255"};
            } else if (name == "nth-ancestor") {
                throw Refused{":nth-ancestor needs a count"};
            } else {
                // ":upward" takes its selector with or without quotes, so one surrounding pair is
                // removed before the check.
                const std::string selector = unquote(arg);
                const auto verdict = CssSelector::classify(selector, version_, CssSelector::Judge::grammar);
                if (selector.empty() || verdict.kind != CssSelector::Kind::native)
                    throw Refused{"The page cannot read «" + selector + "» of :upward"};
            }
        }
    }

    SafariVersion version_{SafariVersion::Case::safari26};
};

// «selector { declarations }»: the selector.
std::string_view selectorOf(std::string_view text) {
    text = trimBlanks(text);
    if (!text.ends_with('}')) return text;
    // Finds the first "{" outside quotes and brackets, so the one in `[title="{"]` does not end
    // the selector. The search stops there, and the declarations are not checked.
    const std::size_t open = findOutsideBrackets(text, [&](std::size_t i) { return text[i] == '{'; });
    if (open != std::string_view::npos) return trimBlanks(text.substr(0, open));
    throw Refused{"A declaration block without its opening brace"};
}

}  // namespace

std::optional<std::string> refusal(std::string_view content) {
    try {
        // Stays inside the try block, since cutting off the declarations can throw as well.
        const std::string_view selector = selectorOf(content);
        if (selector.empty()) throw Refused{"Empty selector in an extended selector"};
        Reader().list(selector);
        return std::nullopt;
    } catch (const Refused& refused) {
        return refused.message;
    }
}

}  // namespace tessiva::converter::ExtendedCss
