/*
 * Replaces a network rule that uses $denyallow by rules that do without it: the rule minus the
 * option, followed by exceptions for each listed host. `readRule` decides whether a text is such a
 * rule, and both public functions go through it, so they agree on which lines are concerned. An
 * empty result means that the rule is not handled here, while a SyntaxError from `rewrite` means
 * that it is one but cannot be expressed.
 */
#include "converter/DenyallowRule.h"

#include <algorithm>

#include "converter/DomainUtils.h"
#include "converter/NetworkRuleParser.h"
#include "converter/SimpleRegex.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::DenyallowRule {

namespace {

// Only views, so the option text must outlive them. `value` is empty both for «x» and for «x=».
struct Option {
    std::string_view text;  // as written, escapes and all
    std::string_view name;
    std::string_view value;
};

// The options apart at the commas that are not escaped.
std::vector<Option> options(std::string_view text) {
    std::vector<Option> out;
    std::size_t start = 0;
    // The end of the text counts as a last comma, so the final option is stored by the same code.
    // An escaped comma stays inside its option: «a=b\,c,d» gives «a=b\,c» and «d».
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '\\') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] != ',') continue;
        const std::string_view piece = text.substr(start, i - start);
        const std::size_t eq = piece.find('=');
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        out.push_back({piece, piece.substr(0, eq), value});
        start = i + 1;
    }
    return out;
}

struct Reading {
    NetworkRuleParser::BasicRuleParts parts;
    std::vector<Option> options;
    std::size_t denyallow = 0;  // its index in `options`
    std::vector<std::string_view> hosts;
};

// Nothing unless the text is a network rule with the option, in a form this converter
// rewrites.
std::optional<Reading> readRule(std::string_view text) {
    // A quick test that spares most rules the parsing. The text may also occur in the pattern, so
    // the option is looked up by its exact name further down.
    if (text.find("denyallow=") == std::string_view::npos) return std::nullopt;
    Reading reading;
    try {
        reading.parts = NetworkRuleParser::parseRuleText(text);
    } catch (const SyntaxError&) {
        // A rule that does not parse is treated as not concerned; no error is reported from here.
        return std::nullopt;
    }
    if (!reading.parts.options) return std::nullopt;
    reading.options = options(*reading.parts.options);
    const auto isNamed = [](std::string_view name) { return [name](const Option& o) { return o.name == name; }; };
    const auto found = std::find_if(reading.options.begin(), reading.options.end(), isNamed("denyallow"));
    if (found == reading.options.end()) return std::nullopt;
    reading.denyallow = static_cast<std::size_t>(found - reading.options.begin());
    // The exceptions put «||host» in front of the pattern, which cannot be done when it brings an
    // anchor of its own.
    if (reading.parts.pattern.starts_with('|')) return std::nullopt;
    if (std::none_of(reading.options.begin(), reading.options.end(), isNamed("domain")) &&
        std::none_of(reading.options.begin(), reading.options.end(), isNamed("from")))
        return std::nullopt;
    // Empty entries are kept so that `rewrite` can refuse «a.test||b.test» with a message.
    reading.hosts = splitKeepingEmpty(found->value, '|');
    for (std::string_view host : reading.hosts)
        if (host.starts_with('~') || host.find('*') != std::string_view::npos) return std::nullopt;
    return reading;
}

// A name with non-ASCII characters is let through unchecked; others are compared in lower case, so
// capitals are no fault.
bool isHost(std::string_view host) { return !isASCII(host) || DomainUtils::isHostName(asciiLowercase(host)); }

}  // namespace

std::optional<std::vector<std::string>> rewrite(std::string_view ruleText) {
    auto reading = readRule(ruleText);
    if (!reading) return std::nullopt;
    const std::string_view pattern = reading->parts.pattern;
    if (reading->parts.whitelist)
        throw SyntaxError::invalidModifier(
            "An exception rule cannot use $denyallow: content blocking cannot take hosts out of an exception");
    if (SimpleRegex::isRegexPattern(pattern))
        throw SyntaxError::invalidModifier("$denyallow cannot be used with a regular-expression pattern");
    std::string remaining;
    bool first = true;
    for (std::size_t i = 0; i < reading->options.size(); ++i) {
        const Option& option = reading->options[i];
        if (i == reading->denyallow) continue;
        // `readRule` recorded the first $denyallow, so another one met here is a repetition.
        if (option.name == "denyallow") throw SyntaxError::invalidModifier("$denyallow may be given once");
        if (option.name == "document" || option.name == "doc")
            throw SyntaxError::invalidModifier(
                "$denyallow cannot be used with $document: its exceptions would allow whole pages");
        // A flag, not the index, because the skipped option may be the first. `remaining` cannot
        // end up empty: `readRule` requires a domain or from option.
        if (!first) remaining += ',';
        remaining += option.text;
        first = false;
    }
    for (std::string_view host : reading->hosts) {
        if (host.empty()) throw SyntaxError::invalidModifier("Empty domain in $denyallow");
        if (!isHost(host))
            throw SyntaxError::invalidModifier("Domain holds a character a host name cannot have: " +
                                               std::string(host));
    }

    std::vector<std::string> out;
    out.push_back(std::string(pattern) + "$" + remaining);
    std::string_view stripped = pattern;
    if (stripped.starts_with('/')) stripped.remove_prefix(1);
    const bool wildcard = stripped.empty() || stripped == "*";
    for (std::string_view host : reading->hosts) {
        const std::string head = "@@||" + std::string(host);
        const std::string tail = "$" + remaining;
        if (wildcard) {
            // Ends at the host, or it would let through every host that begins with it
            // ("x.example.evil.test").
            out.push_back(head + "^" + tail);
        } else if (pattern.starts_with('/')) {
            // The pattern from a "/" of the path: the first one, or a later one.
            out.push_back(head + "/" + std::string(stripped) + tail);
            out.push_back(head + "/*/" + std::string(stripped) + tail);
        } else {
            // It may match anywhere in the path, or from a wildcard of its own.
            out.push_back(head + (pattern.starts_with('*') ? "/" : "/*") + std::string(pattern) + tail);
        }
    }
    return out;
}

// Applies none of the refusals of `rewrite`, so hosts come back as written, duplicates and empty
// ones included. Sorting makes the result independent of their order in the rule.
std::vector<std::string> deniedHosts(std::string_view line) {
    const auto reading = readRule(line);
    if (!reading) return {};
    std::vector<std::string> hosts(reading->hosts.begin(), reading->hosts.end());
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

}  // namespace tessiva::converter::DenyallowRule
