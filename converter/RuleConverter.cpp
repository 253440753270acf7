#include "converter/RuleConverter.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "converter/CosmeticRule.h"
#include "converter/CssStyleRule.h"
#include "converter/CssTokenizer.h"
#include "converter/NetworkRuleParser.h"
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
const re2::RE2& snippetToken() {
    static const re2::RE2& regex = compiled(R"((?i)'.*?'|".*?"|\S+)");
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

std::string joinQuoted(const std::vector<std::string_view>& parts, std::string_view namePrefix) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += i == 0 ? quoteScriptletArgument(std::string(namePrefix) + std::string(parts[i]))
                      : quoteScriptletArgument(parts[i]);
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
    if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"') && token.back() == token.front())
        token = token.substr(1, token.size() - 2);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !token.empty() && letter(token.front()) &&
           std::all_of(token.begin(), token.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

}  // namespace

std::string quoteScriptletArgument(std::string_view argument) {
    // The scriptlet parser takes a backslash before a double quote or a backslash as an
    // escape, so those backslashes and every double quote get one of their own: the
    // engine then reads back exactly the argument the list gave.
    auto wrap = [](std::string_view inner) {
        std::string out;
        out.reserve(inner.size() + 4);
        out += '"';
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            const bool escapes = c == '"' || (c == '\\' && (i + 1 == inner.size() || inner[i + 1] == '"' ||
                                                               inner[i + 1] == '\\'));
            if (escapes) out += '\\';
            out += c;
        }
        out += '"';
        return out;
    };
    auto strip = [](std::string_view inner, char quote) {
        while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
        while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
        return inner;
    };
    if (argument.size() < 2) return wrap(argument);
    if (argument.front() == '\'' && argument.back() == '\'') return wrap(strip(argument, '\''));
    if (argument.front() == '"' && argument.back() == '"') return wrap(strip(argument, '"'));
    return wrap(argument);
}

std::optional<std::string> convertJsScriptletRule(std::string_view ruleText) {
    const auto match = firstMatch(ruleText, jsScriptletMarker());
    if (!match) return std::nullopt;
    const std::string_view domains = ruleText.substr(0, match->first);
    const bool exception = ruleText.substr(match->first, match->second).find('@') != std::string_view::npos;
    // A regular-expression domain may hold parentheses of its own.
    const auto argumentText = extractScriptletArguments(ruleText.substr(match->first));
    if (!argumentText) return std::nullopt;
    std::vector<std::string_view> parts = splitKeepingEmpty(*argumentText, ", ");
    if (parts.size() == 1) parts = splitKeepingEmpty(*argumentText, ',');
    return fillScriptletTemplate(exception, domains, joinQuoted(parts, "ubo-"));
}

std::vector<std::optional<std::string>> convertSnippetRule(std::string_view ruleText, std::string_view marker,
                                                           std::size_t markerIndex) {
    const bool exception = marker == "#@$#";
    const std::string_view domains = ruleText.substr(0, markerIndex);
    const std::string_view snippets = ruleText.substr(markerIndex + marker.size());
    std::vector<std::optional<std::string>> out;
    for (std::string_view snippet : splitKeepingEmpty(snippets, "; ")) {
        std::vector<std::string_view> tokens;
        for (std::string_view token : matches(snippet, snippetToken()))
            if (!token.empty()) tokens.push_back(token);
        if (!tokens.empty() && !isSnippetName(tokens.front())) {
            // Not a call of any snippet: read as the CSS it is written as, whose reader
            // refuses it with the reason.
            out.emplace_back(std::string(domains).append(marker).append(snippet));
            continue;
        }
        out.emplace_back(fillScriptletTemplate(exception, domains, joinQuoted(tokens, "abp-")));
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

std::optional<std::vector<std::string>> convertDenyallowRule(std::string_view ruleText) {
    if (ruleText.find("denyallow=") == std::string_view::npos) return std::nullopt;
    NetworkRuleParser::BasicRuleParts parts;
    try {
        parts = NetworkRuleParser::parseRuleText(ruleText);
    } catch (const SyntaxError&) {
        return std::nullopt;
    }
    if (!parts.options) return std::nullopt;
    const std::string_view pattern = parts.pattern;
    const std::string_view options = *parts.options;
    if (pattern.starts_with('|') || options.find("domain=") == std::string_view::npos) return std::nullopt;

    std::string_view stripped = pattern;
    if (stripped.starts_with('/')) stripped.remove_prefix(1);
    const bool wildcard = stripped.empty() || stripped == "*";

    const std::vector<std::string_view> optionList = splitKeepingEmpty(options, ',');
    std::optional<std::string_view> denyallow;
    for (std::string_view option : optionList) {
        if (option.find("denyallow=") != std::string_view::npos) {
            denyallow = option;
            break;
        }
    }
    if (!denyallow) return std::nullopt;

    const std::string deniedText = replace(*denyallow, "denyallow=", "");
    const std::vector<std::string_view> denied = splitKeepingEmpty(deniedText, '|');
    for (std::string_view domain : denied)
        if (domain.starts_with('~') || domain.find('*') != std::string_view::npos) return std::nullopt;

    std::string remaining;
    bool first = true;
    for (std::string_view option : optionList) {
        if (option == *denyallow) continue;
        if (!first) remaining += ',';
        remaining += option;
        first = false;
    }

    std::vector<std::string> out;
    const bool blocking = !parts.whitelist;
    out.push_back((blocking ? "" : "@@") + std::string(pattern) + "$" + remaining);
    const std::string prefix = blocking ? "@@||" : "||";
    const std::string suffix = blocking ? "" : ",important";
    for (std::string_view domain : denied) {
        if (wildcard) {
            out.push_back(prefix + std::string(domain) + "$" + remaining + suffix);
        } else {
            out.push_back(prefix + std::string(domain) + "/" + std::string(stripped) + "$" + remaining + suffix);
            out.push_back(prefix + std::string(domain) + "/*/" + std::string(stripped) + "$" + remaining + suffix);
        }
    }
    return out;
}

std::vector<std::optional<std::string>> convertRule(std::string_view ruleText) {
    std::vector<std::optional<std::string>> out;
    if (ruleText.empty()) {
        out.emplace_back(std::string());
        return out;
    }
    const MarkerLocation location = findCosmeticRuleMarker(ruleText);
    if (!location.marker) {
        if (auto converted = convertDenyallowRule(ruleText)) {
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
