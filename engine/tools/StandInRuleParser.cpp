/*
 * Turns filter rule text into ParsedRule values. A line holding a cosmetic marker is cut there
 * into a domain list and content; other text is read as a URL pattern with options after a dollar
 * sign and translated into a regular expression source. The helpers keep no state and hand each
 * other views into the caller's line, copying text into strings as they fill the result.
 * parseRules works on the whole list, because a badfilter rule can cancel a rule anywhere in it.
 * parseScriptlet is a separate step that splits the content of a scriptlet rule into a name and
 * arguments.
 */
#include "engine/tools/StandInRuleParser.h"

#include <cctype>

#include "engine/FilterRule.h"

#include <array>
#include <set>

namespace tessiva::engine {

namespace {

// The result views the same characters, so it is valid only as long as the caller's text. The
// casts are needed because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The test includes equality so that a trailing separator yields a last empty piece: for "a,"
    // start reaches 2, the size, and "" is added. Empty input likewise gives one empty piece, so
    // callers must skip blanks themselves.
    while (start <= s.size()) {
        std::size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Sorts names by their prefix: "a.org,~b.a.org" permits a.org and restricts b.a.org, stored
// without the tilde. Cosmetic rules pass a comma as separator, the domain option a vertical bar.
void addDomains(ParsedRule& rule, std::string_view list, char sep) {
    for (auto d : split(list, sep)) {
        d = trim(d);
        if (d.empty()) continue;
        if (d.front() == '~') {
            rule.restrictedDomains.emplace_back(d.substr(1));
        } else {
            rule.permittedDomains.emplace_back(d);
        }
    }
}

std::string escapeRegex(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+?$(){}[]\\/|^*").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Yields nullopt for a pattern that matches every URL, so no expression is stored. Otherwise
// "||a.org^" becomes the scheme and optional subdomain prefix, then "a\.org", then the separator
// group.
std::optional<std::string> regexOfPattern(std::string_view pattern) {
    if (pattern.empty() || pattern == "*") return std::nullopt;
    if (isRegexPattern(pattern)) return std::string(pattern.substr(1, pattern.size() - 2));
    std::string out;
    if (pattern.starts_with("||")) {
        out = "^[htpsw]+:\\/\\/([a-z0-9-]+\\.)?";
        pattern.remove_prefix(2);
    } else if (pattern.starts_with("|")) {
        out = "^";
        pattern.remove_prefix(1);
    }
    // Checked after the leading bars are removed, so a lone "|" counts as a start anchor and not
    // as an end anchor too.
    bool anchoredEnd = pattern.ends_with("|");
    if (anchoredEnd) pattern.remove_suffix(1);
    for (char c : pattern) {
        if (c == '*') {
            out += ".*";
        } else if (c == '^') {
            // The separator also matches the end of the URL, so "||a.org^" accepts an address that
            // stops right after the host.
            out += "([^ a-zA-Z0-9.%_-]|$)";
        } else {
            out += escapeRegex(std::string_view(&c, 1));
        }
    }
    if (anchoredEnd) out.push_back('$');
    return out;
}

// A plain substring search, not a selector parse. ":matches-css" has no parenthesis in the list so
// that longer forms beginning with it are found as well.
bool isExtendedSelector(std::string_view content) {
    static constexpr std::array<std::string_view, 14> markers{
        ":has(",       ":contains(",   ":-abp-has(",   ":-abp-contains(", ":matches-css", ":has-text(", ":xpath(",
        ":upward(",    ":nth-ancestor(", ":remove(",   ":matches-attr(",  ":if(",         ":if-not(",   "[-ext-"};
    for (auto m : markers)
        if (content.find(m) != std::string_view::npos) return true;
    return false;
}

// Expects at to be the position of marker in line. Empty content or an unclosed modifier rejects
// the rule.
std::optional<ParsedRule> parseCosmetic(std::string_view line, std::size_t at, std::string_view marker) {
    ParsedRule rule;
    rule.ruleText = std::string(line);
    ParsedCosmeticRule cos;
    std::string_view head = line.substr(0, at);
    cos.content = std::string(trim(line.substr(at + marker.size())));
    if (cos.content.empty()) return std::nullopt;
    if (head.starts_with("[$")) {
        std::size_t close = head.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // Skips the leading "[$": in "[$path=x]a.org" close is 8, so the six characters "path=x"
        // are split, and "a.org" remains as the domain list.
        for (auto mod : split(head.substr(2, close - 2), ',')) {
            if (!mod.starts_with("path=")) continue;
            std::string_view path = mod.substr(5);
            cos.pathRegExpSource =
                isRegexPattern(path) ? std::string(path.substr(1, path.size() - 2)) : escapeRegex(path);
        }
        head.remove_prefix(close + 1);
    }
    addDomains(rule, head, ',');
    rule.isWhiteList = marker.find('@') != std::string_view::npos;
    // What follows "#" or "#@": "#", "?#", "$#", "$?#" or "%#".
    std::string_view kind = rule.isWhiteList ? marker.substr(2) : marker.substr(1);
    if (kind == "#") {
        cos.isElemhide = true;
        // The plain marker can still carry an extended selector, so "##div:has(a)" is flagged by
        // its content, while the markers with "?" force the flag.
        cos.isExtendedCss = isExtendedSelector(cos.content);
    } else if (kind == "?#") {
        cos.isElemhide = true;
        cos.isExtendedCss = true;
    } else if (kind == "$#") {
        cos.isInjectCss = true;
        cos.isExtendedCss = isExtendedSelector(cos.content);
    } else if (kind == "$?#") {
        cos.isInjectCss = true;
        cos.isExtendedCss = true;
    } else if (kind == "%#") {
        cos.isScript = true;
        cos.isScriptlet = cos.content.starts_with("//scriptlet(");
    } else {
        return std::nullopt;
    }
    rule.kind = std::move(cos);
    return rule;
}

std::optional<ParsedRule> parseNetwork(std::string_view line) {
    ParsedRule rule;
    rule.ruleText = std::string(line);
    ParsedNetworkRule net;
    std::string_view body = line;
    if (body.starts_with("@@")) {
        rule.isWhiteList = true;
        body.remove_prefix(2);
    }
    std::string_view options;
    std::size_t dollar = body.rfind('$');
    // A dollar inside a regular expression is an end anchor, not the start of options: "/ads$/"
    // stays whole, while "/ads/$script" is cut because it does not end with a slash.
    if (dollar != std::string_view::npos && !(isRegexPattern(body) && dollar < body.size() - 1 && body.back() == '/')) {
        options = body.substr(dollar + 1);
        body = body.substr(0, dollar);
    }
    net.urlRuleText = std::string(body);
    net.urlRegExpSource = regexOfPattern(body);
    bool onlySubdocument = false;
    int contentTypes = 0;
    // With no options the split gives one blank piece, which is skipped. Unrecognised options are
    // passed over without rejecting the rule.
    for (auto opt : split(options, ',')) {
        opt = trim(opt);
        if (opt.empty()) continue;
        if (opt == "third-party" || opt == "3p") {
            net.isCheckThirdParty = true;
            net.isThirdParty = true;
        } else if (opt == "~third-party" || opt == "~3p" || opt == "first-party" || opt == "1p") {
            net.isCheckThirdParty = true;
            net.isThirdParty = false;
        } else if (opt == "elemhide" || opt == "ehide") {
            net.elemhide = true;
        } else if (opt == "generichide" || opt == "ghide") {
            net.generichide = true;
        } else if (opt == "specifichide" || opt == "shide") {
            net.specifichide = true;
        } else if (opt == "jsinject") {
            net.jsinject = true;
        } else if (opt == "document" || opt == "doc") {
            net.document = true;
        } else if (opt == "important") {
            rule.isImportant = true;
        } else if (opt == "badfilter") {
            net.isBadfilter = true;
        } else if (opt.starts_with("method=")) {
            for (auto m : split(opt.substr(7), '|')) net.requestMethods.emplace_back(m);
        } else if (opt.starts_with("domain=")) {
            addDomains(rule, opt.substr(7), '|');
        } else if (opt == "subdocument") {
            onlySubdocument = true;
            ++contentTypes;
        } else if (opt == "~subdocument") {
            net.restrictsSubdocument = true;
        } else if (opt == "script" || opt == "image" || opt == "stylesheet" || opt == "xmlhttprequest") {
            ++contentTypes;
        }
    }
    // True only when subdocument is the single content type counted: "subdocument" gives 1,
    // "subdocument,script" gives 2 and clears it.
    net.contentTypeIsSubdocument = onlySubdocument && contentTypes == 1;
    rule.kind = std::move(net);
    return rule;
}

// Rebuilds the text of the rule to cancel: "||a.org^$script,badfilter" gives "||a.org^$script",
// and "||a.org^$badfilter" gives "||a.org^" with the dollar dropped too. The remaining options
// keep their order, since the result is compared as text.
std::string withoutBadfilter(std::string_view text) {
    std::size_t dollar = text.rfind('$');
    if (dollar == std::string_view::npos) return std::string(text);
    std::string options;
    for (auto opt : split(text.substr(dollar + 1), ',')) {
        if (opt == "badfilter") continue;
        if (!options.empty()) options.push_back(',');
        options.append(opt);
    }
    std::string out(text.substr(0, dollar));
    if (!options.empty()) out += "$" + options;
    return out;
}

}  // namespace

std::optional<ParsedRule> StandInRuleParser::parseLine(std::string_view line) {
    line = trim(line);
    if (line.size() < 3 || line.starts_with("!") || line == "#" || line.starts_with("# ")) return std::nullopt;
    static constexpr std::array<std::string_view, 10> markers{"#@$?#", "#@$#", "#@?#", "#@%#", "#@#",
                                                              "#$?#",  "#$#",  "#?#",  "#%#",  "##"};
    // The leftmost marker wins, so a later one inside the content does not split the line again.
    // No marker is a prefix of another, so at most one fits at a given position. A "#" that starts
    // none, as in a URL fragment, is passed over.
    for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
        for (auto m : markers)
            if (line.substr(at).starts_with(m)) return parseCosmetic(line, at, m);
    }
    return parseNetwork(line);
}

// Cancelling waits until all lines are read, because a badfilter rule may come before or after its
// target. Each rule with the cancelled text is dropped, duplicates included; the badfilter rule
// itself stays in the result with its flag set.
std::vector<ParsedRule> StandInRuleParser::parseRules(const std::vector<std::string>& lines) const {
    std::vector<ParsedRule> rules;
    std::set<std::string> cancelled;
    for (const auto& line : lines) {
        auto rule = parseLine(line);
        if (!rule) continue;
        if (auto* net = std::get_if<ParsedNetworkRule>(&rule->kind); net && net->isBadfilter)
            cancelled.insert(withoutBadfilter(rule->ruleText));
        // The move comes last because the badfilter check above still reads the rule.
        rules.push_back(std::move(*rule));
    }
    if (cancelled.empty()) return rules;
    std::vector<ParsedRule> kept;
    for (auto& rule : rules)
        if (!cancelled.count(rule.ruleText)) kept.push_back(std::move(rule));
    return kept;
}

// Takes the content after the rule marker: "//scriptlet('log', 'a,b')" gives the name log and one
// argument "a,b", as commas inside quotes do not separate.
std::optional<Scriptlet> StandInRuleParser::parseScriptlet(std::string_view content) const {
    constexpr std::string_view prefix = "//scriptlet(";
    if (!content.starts_with(prefix) || !content.ends_with(")")) return std::nullopt;
    // The prefix ends with "(" and the content with ")", so the content is at least one character
    // longer than the prefix and the length cannot underflow.
    std::string_view body = content.substr(prefix.size(), content.size() - prefix.size() - 1);
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
        std::string arg;
        if (i < body.size() && (body[i] == '\'' || body[i] == '"')) {
            char quote = body[i++];
            while (i < body.size() && body[i] != quote) {
                // The backslash is dropped and the next character is taken literally, so an
                // escaped quote does not end the argument.
                if (body[i] == '\\' && i + 1 < body.size()) ++i;
                arg.push_back(body[i++]);
            }
            // Steps over the closing quote. Without one, i moves past the end, and the bounds
            // checks that follow stop the scan.
            ++i;
            while (i < body.size() && body[i] != ',') ++i;
        } else {
            std::size_t end = body.find(',', i);
            if (end == std::string_view::npos) end = body.size();
            arg = std::string(trim(body.substr(i, end - i)));
            i = end;
        }
        args.push_back(std::move(arg));
        ++i;  // the comma
    }
    // The first argument is the scriptlet's name, so a call without one is rejected.
    if (args.empty() || args.front().empty()) return std::nullopt;
    Scriptlet s{args.front(), {args.begin() + 1, args.end()}};
    return s;
}

}  // namespace tessiva::engine
