/*
 * Checks that a piece of filter text is one CSS style rule, or one block of declarations, and
 * turns «selector:style(...)» into such a rule. `read` and `readDeclarations` tokenize the text,
 * refuse resource loads and unclosed constructs first, and then share `readBlock`, which judges
 * the declarations one by one. The checks walk token indexes, while results are cut from the text
 * by the tokens' byte offsets, so escapes and inner comments stay as written. Problems are
 * reported through `fault`, never thrown, and callers must look at it before they use the other
 * fields.
 */
#include "converter/CssStyleRule.h"

#include <algorithm>
#include <array>
#include <vector>

#include "converter/CssTokenizer.h"

namespace tessiva::converter::CssStyleRule {

namespace {

using CssTokenizer::Token;
using CssTokenizer::Type;

constexpr std::string_view kForbidden = "Forbidden style in a CSS rule";
constexpr std::string_view kEmptyBlock = "A CSS rule with an empty block of declarations styles nothing";
constexpr std::string_view kEmptyStyle = "A :style() without declarations styles nothing";

// Functions whose argument the browser fetches, by their name without a vendor prefix.
constexpr std::array<std::string_view, 6> kLoadingFunctions{"url", "src", "image", "image-set", "cross-fade",
                                                            "element"};

// Changes A-Z only and leaves the bytes of non-ASCII characters alone, so the result does not
// depend on the locale.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Works on the decoded token value, so a name spelled with escapes, such as «u\72l(», is still
// matched as url. Every at-keyword counts as loading, whatever its name. An unquoted url( is a
// token type of its own; the quoted form arrives as a function and is found by name.
bool loadsResource(const Token& token) {
    if (token.type == Type::url || token.type == Type::badUrl || token.type == Type::atKeyword) return true;
    if (token.type != Type::function) return false;
    std::string name = lowered(token.value);
    // At most one vendor prefix is taken off: «-webkit-image-set» becomes «image-set», which is in
    // the list.
    for (std::string_view prefix : {"-webkit-", "-moz-", "-ms-", "-o-"}) {
        if (name.starts_with(prefix)) {
            name.erase(0, prefix.size());
            break;
        }
    }
    return std::find(kLoadingFunctions.begin(), kLoadingFunctions.end(), name) != kLoadingFunctions.end();
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A function token includes its «(», so it shares the default case with the plain parenthesis.
Type closerOf(Type opener) {
    switch (opener) {
        case Type::openSquare: return Type::closeSquare;
        case Type::openCurly: return Type::closeCurly;
        default: return Type::closeParen;
    }
}

// The index of the token closing the block opened at `open`; npos when it does not close
// or a bracket of another kind closes first.
std::size_t closingOf(const std::vector<Token>& tokens, std::size_t open) {
    // A stack of the closers still awaited, innermost last. `open` must be the index of a token
    // that opens a block, and callers must compare the result with npos before they index with it.
    std::vector<Type> closers{closerOf(tokens[open].type)};
    for (std::size_t i = open + 1; i < tokens.size(); ++i) {
        const Type type = tokens[i].type;
        if (CssTokenizer::opensBlock(type)) {
            closers.push_back(closerOf(type));
        } else if (CssTokenizer::closesBlock(type)) {
            // In «( [ ) ]» the «)» arrives while «]» is awaited, so the whole search fails here
            // instead of guessing a pairing.
            if (type != closers.back()) return std::string_view::npos;
            closers.pop_back();
            if (closers.empty()) return i;
        }
    }
    return std::string_view::npos;
}

// `semicolons`: empty declarations count as white space.
bool onlyWhitespace(const std::vector<Token>& tokens, std::size_t from, std::size_t to, bool semicolons = false) {
    const auto blank = [&](const Token& t) {
        return t.type == Type::whitespace || (semicolons && t.type == Type::semicolon);
    };
    return std::all_of(tokens.begin() + static_cast<long>(from), tokens.begin() + static_cast<long>(to), blank);
}

// The block's declarations between the semicolons at its level: a fault that reaches
// past one declaration refuses the rule; a declaration that is not «name: value» is
// dropped as a browser drops it, up to its semicolon.
struct DeclarationCheck {
    std::optional<std::string> fault;
    std::vector<std::pair<std::size_t, std::size_t>> dropped;  // byte ranges, the semicolon included
    std::size_t kept = 0;
};

// Examines the tokens from `begin` up to but not including `end`. `content` must be the text they
// were made from, since the dropped ranges and the messages are cut out of it by offset.
DeclarationCheck checkDeclarations(std::string_view content, const std::vector<Token>& tokens, std::size_t begin,
                                   std::size_t end) {
    DeclarationCheck check;
    std::size_t start = begin;
    // The loop takes one step past the last token: `i == end` plays the part of a final semicolon,
    // so a last declaration written without one is judged like the others.
    for (std::size_t i = begin; i <= end; ++i) {
        if (i < end) {
            const Type type = tokens[i].type;
            // A brace at this level would end the block the text is placed in, or open another
            // one, so it refuses the whole rule instead of dropping one declaration.
            if (type == Type::openCurly || type == Type::closeCurly) {
                check.fault = "A CSS rule holds one selector list and one block of declarations";
                return check;
            }
            if (type == Type::badString || type == Type::cdo || type == Type::cdc) {
                check.fault = "Invalid declaration in a CSS rule: «" +
                              std::string(trimmed(content.substr(tokens[i].begin))) + "»";
                return check;
            }
            if (CssTokenizer::opensBlock(type)) {
                // Jumps to the closing bracket, so a semicolon inside brackets does not split a
                // declaration: «a: f(x;y)» is one.
                i = closingOf(tokens, i);
                if (i == std::string_view::npos || i >= end) {
                    check.fault = "Unbalanced brackets in a CSS rule";
                    return check;
                }
                continue;
            }
            if (CssTokenizer::closesBlock(type)) {
                check.fault = "Unbalanced brackets in a CSS rule";
                return check;
            }
            if (type != Type::semicolon) continue;
        }
        std::vector<const Token*> parts;
        for (std::size_t k = start; k < i; ++k)
            if (tokens[k].type != Type::whitespace) parts.push_back(&tokens[k]);
        // `start` has to move on before the `continue` for empty declarations, so the beginning of
        // this one is saved first.
        const std::size_t first = start;
        start = i + 1;
        if (parts.empty()) continue;
        // Three parts are the minimum: a name, a colon and at least one value token. «color:» has
        // two and is dropped; «color: red» has three, because white space is not counted.
        if (parts.size() < 3 || parts[0]->type != Type::ident || parts[1]->type != Type::colon) {
            // To its semicolon, or to the block's end (the text's end for declarations alone).
            const std::size_t to = i < end ? tokens[i].end : (i < tokens.size() ? tokens[i].begin : content.size());
            check.dropped.emplace_back(tokens[first].begin, to);
        } else {
            ++check.kept;
        }
    }
    return check;
}

// Prepares a dropped range for a message: « foo;» becomes «foo».
std::string declarationText(std::string_view content, std::pair<std::size_t, std::size_t> range) {
    std::string_view text = trimmed(content.substr(range.first, range.second - range.first));
    if (text.ends_with(';')) text = trimmed(text.substr(0, text.size() - 1));
    return std::string(text);
}

// The declarations between tokens `begin` and `end` into `reading`; false on a fault.
bool readBlock(std::string_view content, const std::vector<Token>& tokens, std::size_t begin, std::size_t end,
               Reading& reading) {
    // On success at least one declaration was kept. `reading.dropped` and `reading.withoutDropped`
    // are filled only in that case.
    auto check = checkDeclarations(content, tokens, begin, end);
    // When nothing usable is left, the first bad declaration is named, which tells more than the
    // empty-block message below.
    if (!check.fault && !check.dropped.empty() && check.kept == 0)
        check.fault = "Invalid declaration in a CSS rule: «" + declarationText(content, check.dropped.front()) + "»";
    // An empty block styles nothing: the rule would reach every page for nothing.
    if (!check.fault && check.kept == 0) check.fault = std::string(kEmptyBlock);
    if (check.fault) {
        reading.fault = std::move(check.fault);
        return false;
    }
    if (!check.dropped.empty()) {
        std::string rule;
        std::size_t at = 0;
        // Copies the stretches between the dropped ranges, which come in text order and do not
        // overlap. In «a { color: red; foo; top: 0 }» the range is « foo;», blank included, so the
        // result is «a { color: red; top: 0 }».
        for (const auto& range : check.dropped) {
            reading.dropped.push_back(declarationText(content, range));
            rule.append(content.substr(at, range.first - at));
            at = range.second;
        }
        reading.withoutDropped = rule.append(content.substr(at));
    }
    return true;
}

// What no style text may hold, wherever its block sits.
std::optional<std::string> unsafeTokens(const CssTokenizer::Tokens& tokens) {
    // Loads are looked for before unclosed constructs, so an unclosed url( is reported as
    // forbidden, not as unclosed.
    if (std::any_of(tokens.list.begin(), tokens.list.end(), loadsResource)) return std::string(kForbidden);
    if (tokens.unclosed) return *tokens.unclosed + " in a CSS rule";
    return std::nullopt;
}

}  // namespace

// No brace is expected here, so a «}» in the text is a fault in `checkDeclarations`. The views in
// `parts` point into `declarations`, which must outlive the result.
Reading readDeclarations(std::string_view declarations) {
    Reading reading;
    const CssTokenizer::Tokens tokens = CssTokenizer::tokenize(declarations);
    // The assignment is also the test: it is true when `unsafeTokens` returned a message.
    if ((reading.fault = unsafeTokens(tokens))) return reading;
    if (!readBlock(declarations, tokens.list, 0, tokens.list.size(), reading)) return reading;
    reading.parts.declarations = trimmed(declarations);
    return reading;
}

Reading read(std::string_view content) {
    Reading reading;
    const CssTokenizer::Tokens tokens = CssTokenizer::tokenize(content);
    const auto& list = tokens.list;
    if ((reading.fault = unsafeTokens(tokens))) return reading;
    // The block starts at the first «{» outside the selector's brackets and arguments.
    std::size_t open = 0;
    // Bracketed parts are jumped over whole, and the loop's own step then leaves their closing
    // token. A closer met here has no opener before it.
    for (; open < list.size(); ++open) {
        const Type type = list[open].type;
        if (type == Type::openCurly) break;
        if (CssTokenizer::closesBlock(type)) {
            reading.fault = "Unbalanced brackets in a CSS rule";
            return reading;
        }
        if (CssTokenizer::opensBlock(type)) {
            open = closingOf(list, open);
            if (open == std::string_view::npos) {
                reading.fault = "Unbalanced brackets in a CSS rule";
                return reading;
            }
        }
    }
    if (open == list.size()) {
        reading.fault = "A CSS rule needs a block of declarations";
        return reading;
    }
    std::size_t close = open + 1;
    // A nested «{» is deliberately not jumped over. In «a { b { } }» the search stops at the first
    // «}», and the second one then fails the check for text after the block. In «a { b { }»
    // nothing follows, and `checkDeclarations` refuses the inner «{».
    while (close < list.size() && list[close].type != Type::closeCurly) {
        if (CssTokenizer::opensBlock(list[close].type) && list[close].type != Type::openCurly) {
            close = closingOf(list, close);
            if (close == std::string_view::npos) {
                reading.fault = "Unbalanced brackets in a CSS rule";
                return reading;
            }
        }
        ++close;
    }
    // Covers a block that is never closed, as in «a { color: red».
    if (close >= list.size()) {
        reading.fault = "A CSS rule needs a block of declarations";
        return reading;
    }
    if (!onlyWhitespace(list, close + 1, list.size())) {
        reading.fault = "A CSS rule holds one selector list and one block of declarations";
        return reading;
    }
    if (!readBlock(content, list, open + 1, close, reading)) return reading;
    reading.parts.selector = trimmed(content.substr(0, list[open].begin));
    // Cut from the text as written, so declarations that were dropped are still in here;
    // `withoutDropped` holds the whole rule without them.
    reading.parts.declarations = trimmed(content.substr(list[open].end, list[close].begin - list[open].end));
    if (reading.parts.selector.empty()) reading.fault = "A CSS rule needs a selector";
    return reading;
}

Conversion fromStyleSelector(std::string_view content) {
    Conversion conversion;
    // A cheap way out for the many selectors without the text. A hit proves nothing yet, since it
    // may lie inside a string; the tokens decide.
    if (content.find(":style(") == std::string_view::npos) return conversion;
    const CssTokenizer::Tokens tokens = CssTokenizer::tokenize(content);
    const auto& list = tokens.list;
    // Compares the token as written, not its decoded value, so an escaped or differently cased
    // spelling is not taken for the pseudo-class, in line with the plain text search above.
    const auto isStyle = [&](std::size_t i) {
        return i + 1 < list.size() && list[i].type == Type::colon && list[i + 1].type == Type::function &&
               content.substr(list[i + 1].begin, list[i + 1].end - list[i + 1].begin) == "style(";
    };
    std::size_t depth = 0;
    std::size_t style = 0;
    for (; style < list.size(); ++style) {
        if (isStyle(style)) break;
        if (CssTokenizer::opensBlock(list[style].type)) ++depth;
        // The guard keeps the unsigned counter from wrapping at a closer that has no opener.
        if (CssTokenizer::closesBlock(list[style].type) && depth > 0) --depth;
    }
    if (style == list.size()) return conversion;  // only inside a string or a name
    // For «div:not(a:style(top: 0))» the depth is 1 when the pseudo-class is found: it belongs to
    // an argument, so it cannot end the selector.
    if (depth > 0) {
        conversion.fault = "The :style() of a rule must end its selector";
        return conversion;
    }
    // Tested only after a :style() was found, so other selectors with an unclosed construct return
    // empty, without a fault from here.
    if (tokens.unclosed) {
        conversion.fault = *tokens.unclosed + " in :style()";
        return conversion;
    }
    // A brace would end the block the declarations go into, or open another.
    if (std::any_of(list.begin() + static_cast<long>(style), list.end(),
                    [](const Token& t) { return t.type == Type::openCurly || t.type == Type::closeCurly; })) {
        conversion.fault = "The declarations of :style() may not hold braces";
        return conversion;
    }
    // `style` is the colon's index, so `style + 1` is the function token that opens the block and
    // `style + 2` the first token of its argument.
    const std::size_t close = closingOf(list, style + 1);
    if (close == std::string_view::npos) {
        conversion.fault = "Unbalanced brackets in :style()";
        return conversion;
    }
    if (!onlyWhitespace(list, close + 1, list.size())) {
        conversion.fault = "The :style() of a rule must end its selector";
        return conversion;
    }
    const std::string_view selector = trimmed(content.substr(0, list[style].begin));
    if (selector.empty()) {
        conversion.fault = "A :style() rule needs a selector";
        return conversion;
    }
    // Semicolons count as blank, so «:style(;)» is as empty as «:style()».
    if (onlyWhitespace(list, style + 2, close, true)) {
        conversion.fault = std::string(kEmptyStyle);
        return conversion;
    }
    const std::string_view declarations =
        trimmed(content.substr(list[style + 1].end, list[close].begin - list[style + 1].end));
    // «.ad:style(top: 0)» becomes «.ad { top: 0 }». The declarations are copied as written;
    // looking for resource loads and for the «name: value» form is the work of `read`.
    conversion.rule = std::string(selector) + " { " + std::string(declarations) + " }";
    return conversion;
}

}  // namespace tessiva::converter::CssStyleRule
