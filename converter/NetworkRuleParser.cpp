/*
 * Cuts a rule into exception marker, pattern and options, and finds the host at the head of a
 * pattern so that a non-ASCII one can be put in IDNA form. The parts are views, so the text they
 * were cut from must outlive them.
 */
#include "converter/NetworkRuleParser.h"

#include "converter/Idna.h"
#include "converter/PrefixMatcher.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::NetworkRuleParser {

namespace {

const PrefixMatcher& urlPrefixes() {
    static const PrefixMatcher matcher({"||", "@@||", "|https://", "|http://", "@@|https://", "@@|http://", "|ws://",
                                        "|wss://", "@@|ws://", "@@|wss://", "//", "://", "@@//", "@@://", "https://",
                                        "http://", "@@https://", "@@http://"});
    return matcher;
}

// Bytes from 0x80 up pass, which lets UTF-8 hosts through whole; upper-case ASCII letters do not.
inline bool isDomainByte(unsigned char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    return !first && (c == '-' || c == '.');
}

}  // namespace

BasicRuleParts parseRuleText(std::string_view ruleText) {
    if (ruleText.empty()) throw SyntaxError::invalidRule("Rule is too short");
    BasicRuleParts parts;
    std::size_t start = 0;
    if (ruleText.starts_with("@@")) {
        parts.whitelist = true;
        start = 2;
    }
    const std::size_t n = ruleText.size();
    for (std::size_t i = n; i-- > start;) {
        if (ruleText[i] != '$') continue;
        if (i > start && ruleText[i - 1] == '\\') continue;
        if (i + 1 < n && ruleText[i + 1] == '/') continue;
        // This ends the search altogether, so "a$b$" is all pattern and has no options.
        if (i == n - 1) break;  // a trailing "$" is part of the pattern
        parts.pattern = ruleText.substr(start, i - start);
        parts.options = ruleText.substr(i + 1);
        return parts;
    }
    parts.pattern = ruleText.substr(start);
    return parts;
}

ExtractedDomain extractDomain(std::string_view pattern) {
    const auto match = urlPrefixes().matchPrefix(pattern);
    // idx is the place of the prefix's last byte: 1 for "||example.org^", so the host starts at 2.
    const std::size_t start = match.idx ? *match.idx + 1 : 0;
    std::size_t end = start;
    for (; end < pattern.size(); ++end) {
        const auto c = static_cast<unsigned char>(pattern[end]);
        if (c == '$' || c == '/' || c == '^') break;
        // A foreign byte such as "*" voids the host instead of ending it.
        if (!isDomainByte(c, end == start)) return {};
    }
    if (end == start) return {};
    if (end == pattern.size() && pattern.back() == '.') return {};
    if (end - start < 5) return {};
    // "||example.org^" leaves one byte after the host, so no path; "||example.org/a" leaves two.
    return {pattern.substr(start, end - start), pattern.size() - end >= 2};
}

bool encodeDomainInPlace(std::string& pattern) {
    const auto extracted = extractDomain(pattern);
    if (extracted.domain.empty() || isASCII(extracted.domain)) return false;
    auto encoded = idnaToAscii(extracted.domain);
    if (!encoded) return false;
    // The domain is a view into `pattern` and must not be used once this assignment is made.
    pattern = replace(pattern, extracted.domain, *encoded);
    return true;
}

std::optional<std::string> encodeDomainIfRequired(const std::optional<std::string>& pattern) {
    if (!pattern) return std::nullopt;
    std::string copy = *pattern;
    encodeDomainInPlace(copy);
    return copy;
}

}  // namespace tessiva::converter::NetworkRuleParser
