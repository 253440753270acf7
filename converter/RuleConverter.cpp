#include "converter/RuleConverter.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "converter/CosmeticRule.h"
#include "converter/CssStyleRule.h"
#include "converter/CssTokenizer.h"
#include "converter/DenyallowRule.h"
#include "converter/ScriptletCalls.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::RuleConverter {

namespace {

constexpr std::string_view kBlockingPrefix = "#%#//scriptlet(";
constexpr std::string_view kExceptionPrefix = "#@%#//scriptlet(";

const re2::RE2& compiled(const char* pattern) {
    // Constant patterns: a failure to compile is a programming error.
    auto* regex = new re2::RE2(pattern, re2::RE2::Quiet);
    if (!regex->ok()) std::abort();
    return *regex;
}

const re2::RE2& jsScriptletMarker() {
    static const re2::RE2& regex = compiled(R"((?i)#@?#\+js)");
    return regex;
}
const re2::RE2& cssInjection() {
    static const re2::RE2& regex = compiled(R"((?i)#@?\$#.+?\s*\{.*\}\s*$)");
    return regex;
}

std::string fillScriptletTemplate(bool exception, std::string_view domains, std::string_view arguments) {
    std::string out;
    out.reserve(domains.size() + arguments.size() + 20);
    out.append(domains).append(exception ? kExceptionPrefix : kBlockingPrefix).append(arguments).append(")");
    return out;
}

// The arguments of a call, the first one its name, in this converter's syntax.
template <class Quote>
std::string joinArguments(const std::vector<std::string>& arguments, std::string_view namePrefix, Quote quote) {
    std::string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ", ";
        out += i == 0 ? quote(std::string(namePrefix) + arguments[i]) : quote(arguments[i]);
    }
    return out;
}

// The text strictly between the first "(" and the last ")" of the text after the marker.
std::optional<std::string_view> extractScriptletArguments(std::string_view ruleText) {
    const std::size_t open = ruleText.find('(');
    const std::size_t close = ruleText.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::nullopt;
    return ruleText.substr(open + 1, close - open - 1);
}

bool isJsScriptletRule(std::string_view ruleText, CosmeticRuleMarker marker, std::size_t index) {
    if (marker != CosmeticRuleMarker::elementHiding && marker != CosmeticRuleMarker::elementHidingException)
        return false;
    const std::string_view tail = ruleText.substr(index);
    return tail.starts_with("##+js") || tail.starts_with("#@#+js");
}

// CSS as a style sheet reads it: an at-rule, or a text whose last token (comments are
// none) closes a block. It goes to the CSS reader, which takes or refuses it.
bool isCssText(std::string_view text) {
    const auto tokens = CssTokenizer::tokenize(text).list;
    const auto significant = [](const CssTokenizer::Token& t) { return t.type != CssTokenizer::Type::whitespace; };
    const auto first = std::find_if(tokens.begin(), tokens.end(), significant);
    if (first == tokens.end()) return false;
    const auto last = std::find_if(tokens.rbegin(), tokens.rend(), significant);
    return first->type == CssTokenizer::Type::atKeyword || last->type == CssTokenizer::Type::closeCurly;
}

bool isSnippetRule(std::string_view ruleText, CosmeticRuleMarker marker, std::size_t index) {
    if (marker != CosmeticRuleMarker::css && marker != CosmeticRuleMarker::cssException) return false;
    if (firstMatch(ruleText.substr(index), cssInjection())) return false;
    return !isCssText(ruleText.substr(index + markerText(marker).size()));
}

// A snippet's name: letters, digits, hyphens and underscores, from a letter. A selector
// («div.x», «#id», «[attr]») or an at-rule is none.
bool isSnippetName(std::string_view token) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !token.empty() && letter(token.front()) &&
           std::all_of(token.begin(), token.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

}  // namespace

std::string encodeScriptletArgument(std::string_view value) {
    // The scriptlet parser takes a backslash before a double quote or a backslash as an
    // escape, so those backslashes and every double quote get one of their own: the
    // engine then reads back exactly the value.
    std::string out;
    out.reserve(value.size() + 4);
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool escapes =
            c == '"' || (c == '\\' && (i + 1 == value.size() || value[i + 1] == '"' || value[i + 1] == '\\'));
        if (escapes) out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string quoteScriptletArgument(std::string_view argument) {
    auto strip = [](std::string_view inner, char quote) {
        while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
        while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
        return inner;
    };
    if (argument.size() >= 2 && argument.front() == argument.back() &&
        (argument.front() == '\'' || argument.front() == '"' || argument.front() == '`'))
        return encodeScriptletArgument(strip(argument, argument.front()));
    return encodeScriptletArgument(argument);
}

std::optional<std::string> convertJsScriptletRule(std::string_view ruleText) {
    const auto match = firstMatch(ruleText, jsScriptletMarker());
    if (!match) return std::nullopt;
    const std::string_view domains = ruleText.substr(0, match->first);
    const bool exception = ruleText.substr(match->first, match->second).find('@') != std::string_view::npos;
    // A regular-expression domain may hold parentheses of its own.
    const auto argumentText = extractScriptletArguments(ruleText.substr(match->first));
    if (!argumentText) return std::nullopt;
    return fillScriptletTemplate(exception, domains,
                                 joinArguments(ScriptletCalls::jsArguments(*argumentText), "ubo-",
                                               [](std::string_view part) { return quoteScriptletArgument(part); }));
}

std::vector<std::optional<std::string>> convertSnippetRule(std::string_view ruleText, std::string_view marker,
                                                           std::size_t markerIndex) {
    const bool exception = marker == "#@$#";
    const std::string_view domains = ruleText.substr(0, markerIndex);
    const std::string_view snippets = ruleText.substr(markerIndex + marker.size());
    std::vector<std::optional<std::string>> out;
    // Text that names no snippet is read as the CSS it is written as, whose reader
    // refuses it with the reason.
    const std::string_view word = ScriptletCalls::firstWord(snippets);
    if (!word.empty() && !isSnippetName(word)) {
        out.emplace_back(std::string(ruleText));
        return out;
    }
    const auto calls = ScriptletCalls::snippetCalls(snippets);
    if (calls.empty()) throw SyntaxError::invalidRule("A snippet rule without a call");
    for (const auto& call : calls) {
        if (!isSnippetName(call.arguments.front())) {
            out.emplace_back(std::string(domains).append(marker).append(call.written));
            continue;
        }
        out.emplace_back(
            fillScriptletTemplate(exception, domains, joinArguments(call.arguments, "abp-", encodeScriptletArgument)));
    }
    return out;
}

std::optional<std::string> convertStyleRule(std::string_view ruleText) {
    if (ruleText.find(":style(") == std::string_view::npos) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStyleMarkers{{
        {"##", "#$#"},
        {"#@#", "#@$#"},
        {"#?#", "#$?#"},
        {"#@?#", "#@$?#"},
    }};
    // Only the line's own marker is replaced: in «#?##id» or «#@##id» the "#" that follows
    // it starts an id selector, and a search for "##" would take it for the marker.
    const MarkerLocation location = findCosmeticRuleMarker(ruleText);
    if (!location.marker) return std::nullopt;
    const std::string_view marker = markerText(*location.marker);
    const auto row = std::find_if(kStyleMarkers.begin(), kStyleMarkers.end(),
                                  [&](const auto& entry) { return entry.first == marker; });
    if (row == kStyleMarkers.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(location.index);
    // A selector that is not a style selector stays as written: the rule parser refuses it
    // with the reason.
    auto converted = CssStyleRule::fromStyleSelector(ruleText.substr(index + marker.size()));
    if (!converted.rule) return std::nullopt;
    return std::string(ruleText.substr(0, index)) + std::string(row->second) + *converted.rule;
}

std::vector<std::optional<std::string>> convertRule(std::string_view ruleText) {
    std::vector<std::optional<std::string>> out;
    if (ruleText.empty()) {
        out.emplace_back(std::string());
        return out;
    }
    const MarkerLocation location = findCosmeticRuleMarker(ruleText);
    if (!location.marker) {
        if (auto converted = DenyallowRule::rewrite(ruleText)) {
            for (auto& text : *converted) out.emplace_back(std::move(text));
        } else {
            out.emplace_back(std::string(ruleText));
        }
        return out;
    }
    const CosmeticRuleMarker marker = *location.marker;
    const auto index = static_cast<std::size_t>(location.index);
    if (isJsScriptletRule(ruleText, marker, index)) {
        out.push_back(convertJsScriptletRule(ruleText));
    } else if (isSnippetRule(ruleText, marker, index)) {
        out = convertSnippetRule(ruleText, markerText(marker), index);
    } else if (marker == CosmeticRuleMarker::elementHiding || marker == CosmeticRuleMarker::elementHidingException ||
               marker == CosmeticRuleMarker::elementHidingExtCSS ||
               marker == CosmeticRuleMarker::elementHidingExtCSSException) {
        auto styled = convertStyleRule(ruleText);
        out.emplace_back(styled ? std::move(*styled) : std::string(ruleText));
    } else {
        out.emplace_back(std::string(ruleText));
    }
    return out;
}

}  // namespace tessiva::converter::RuleConverter
