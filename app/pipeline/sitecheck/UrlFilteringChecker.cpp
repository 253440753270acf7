#include "app/pipeline/sitecheck/UrlFilteringChecker.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace tessiva::app {
namespace {

// A text shorter than the prefix gives a shorter substring and so compares unequal; no length
// check is needed.
bool beginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The pieces are views into text, which must outlive them. Empty pieces are kept: "a..b" gives
// "a", "" and "b", and an empty text gives one empty piece. The separator must not be empty,
// because start would then never advance.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Every character numeric (any script's digits) or ".": a dotted numeric address.
bool isNumericOrDots(std::string_view host) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(host.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(host.data()), i, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8, and such a host is not treated as
        // numeric.
        if (c < 0) return false;
        if (c != '.' && u_getNumericValue(c) == U_NO_NUMERIC_VALUE) return false;
    }
    return true;
}

// The length and digit checks come before stoi, so it sees one to three ASCII digits and cannot
// throw. "1.2.3" fails on the part count.
bool isIPv4(std::string_view host) {
    int parts = 0;
    for (auto piece : splitKeepingEmpty(host, ".")) {
        if (piece.empty() || piece.size() > 3) return false;
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (std::stoi(std::string(piece)) > 255) return false;
        ++parts;
    }
    return parts == 4;
}

bool isIPv6(std::string_view host) {
    // The brackets are optional: "[::1]" is checked as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos || host.size() > 45) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
}

bool isDnsName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    // Because empty pieces are kept, a leading, trailing or doubled dot shows up as an empty label
    // and rejects the host. That check also has to precede label.front() and label.back() below.
    for (auto label : splitKeepingEmpty(host, ".")) {
        if (label.empty() || label.size() > 63) return false;
        const bool ok = std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (!ok || label.front() == '-' || label.back() == '-') return false;
    }
    return true;
}

}  // namespace

UrlFilteringCheckerImpl::UrlFilteringCheckerImpl(std::shared_ptr<const AllowBlockListRuleBuilderImpl> urlBuilder)
    : builder_(std::move(urlBuilder)) {}

bool UrlFilteringCheckerImpl::isValidHost(std::string_view host) { return isIPv4(host) || isIPv6(host) || isDnsName(host); }

// Joins the modifiers in the builder's order, for example "important,document". Exact-text
// comparisons depend on that order; only hasAllowlistModifiers ignores it.
std::string UrlFilteringCheckerImpl::modifiersText() const {
    std::string text;
    for (size_t i = 0; i < builder_->modifiers.size(); ++i) {
        if (i) text += ",";
        text += builder_->modifiers[i];
    }
    return text;
}

std::string UrlFilteringCheckerImpl::withoutLeadingWww(std::string_view d) const {
    if (beginsWith(d, builder_->wwwSubdomain)) d.remove_prefix(builder_->wwwSubdomain.size());
    return std::string(d);
}

std::string UrlFilteringCheckerImpl::wwwToggle(std::string_view d) const {
    if (beginsWith(d, builder_->wwwSubdomain)) return withoutLeadingWww(d);
    return builder_->wwwSubdomain + std::string(d);
}

std::vector<std::string> UrlFilteringCheckerImpl::domainCandidates(std::string_view host) const {
    std::vector<std::string> result;
    // Dropping leading parts of an IP address does not give a parent domain, so numeric hosts and
    // hosts with a colon have no candidates.
    if (host.empty() || isNumericOrDots(host) || host.find(':') != std::string_view::npos) return result;
    std::string h(host);
    if (beginsWith(host, builder_->wwwSubdomain)) {
        h = withoutLeadingWww(host);
        result.push_back(h);
    }
    std::vector<std::string_view> labels;
    // The labels are views into h, so h must not change until the candidates are built. Skipping
    // empty labels turns "a..b" into the single candidate "b".
    for (auto label : splitKeepingEmpty(h, ".")) {
        if (!label.empty()) labels.push_back(label);
    }
    if (labels.size() < 2) return {};
    for (size_t i = 1; i < labels.size(); ++i) {
        std::string candidate;
        for (size_t k = i; k < labels.size(); ++k) {
            if (k > i) candidate += ".";
            candidate += labels[k];
        }
        result.push_back(std::move(candidate));
    }
    return result;
}

// The modifiers are the text between the first separator and the next one, or the end. Further
// modifiers are allowed, but names are compared untrimmed, so " document" does not count as
// "document". A rule without the separator has none.
bool UrlFilteringCheckerImpl::hasAllowlistModifiers(std::string_view rule) const {
    const auto pieces = splitKeepingEmpty(rule, builder_->separator);
    if (pieces.size() < 2) return false;
    std::set<std::string_view> present;
    for (auto modifier : splitKeepingEmpty(pieces[1], ",")) present.insert(modifier);
    return std::all_of(builder_->modifiers.begin(), builder_->modifiers.end(),
                       [&](const std::string& m) { return present.count(m) > 0; });
}

// The stem ends with the separator, so a rule for "site.test.evil" cannot match "site.test". The
// second test catches the same modifiers in another order or mixed with others.
bool UrlFilteringCheckerImpl::hasOwnAllowlistRule(std::string_view domain, const RuleTexts& rules) const {
    const auto full = allowRuleOf(domain);
    const auto stem = allowStem(domain);
    return std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
        return beginsWith(rule, full) || (beginsWith(rule, stem) && hasAllowlistModifiers(rule));
    });
}

bool UrlFilteringCheckerImpl::hasSiteAllowlistRule(std::string_view domain, const RuleTexts& rules) const {
    return hasOwnAllowlistRule(domain, rules) || hasOwnAllowlistRule(wwwToggle(domain), rules);
}

bool UrlFilteringCheckerImpl::hasBlockRule(std::string_view host, const RuleTexts& rules) const {
    const auto p1 = blockStem(host);
    const auto p2 = blockStem(wwwToggle(host));
    return std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
        return (beginsWith(rule, p1) || beginsWith(rule, p2)) && hasAllowlistModifiers(rule);
    });
}

RuleTexts UrlFilteringCheckerImpl::allowlistRules(std::string_view host, const RuleTexts& rules) const {
    std::vector<std::string> domains{std::string(host)};
    for (auto& d : domainCandidates(host)) domains.push_back(std::move(d));
    RuleTexts result;
    std::set<std::string> seen;
    for (const auto& d : domains) {
        const std::string forms[3] = {d, builder_->wwwSubdomain + d, withoutLeadingWww(d)};
        for (const auto& rule : rules) {
            bool matches = false;
            for (const auto& form : forms) {
                if ((beginsWith(rule, allowStem(form)) && hasAllowlistModifiers(rule)) ||
                    beginsWith(rule, allowRuleOf(form))) {
                    matches = true;
                    break;
                }
            }
            if (matches && seen.insert(rule).second) result.push_back(rule);
        }
    }
    return result;
}

bool UrlFilteringCheckerImpl::hasInheritedAllowlistRule(std::string_view host, const RuleTexts& rules) const {
    for (const auto& rule : allowlistRules(host, rules)) {
        // Each rule is tested in a list of its own. With the full list, one rule for the site
        // itself would hide those that come from a parent domain.
        if (!hasSiteAllowlistRule(host, RuleTexts{rule})) return true;
    }
    return false;
}

bool UrlFilteringCheckerImpl::isSiteSwitchRule(std::string_view rule) const {
    if (beginsWith(rule, "@@")) rule.remove_prefix(2);
    if (!beginsWith(rule, "||")) return false;
    rule.remove_prefix(2);
    const std::string tail = builder_->separator + modifiersText();
    // The rule must be longer than the tail, which keeps the subtraction from wrapping and leaves
    // at least one byte for the host. The tail is compared exactly, so "document,important" is not
    // accepted here.
    if (rule.size() <= tail.size() || rule.substr(rule.size() - tail.size()) != tail) return false;
    return isValidHost(rule.substr(0, rule.size() - tail.size()));
}

std::optional<std::string> UrlFilteringCheckerImpl::allowlistRule(std::string_view host) const {
    // The host goes into the rule unchanged, so this check is what keeps separators, wildcards and
    // spaces out of the rule text.
    if (!isValidHost(host)) return std::nullopt;
    return allowRuleOf(host);
}

std::optional<std::string> UrlFilteringCheckerImpl::blockRule(std::string_view host) const {
    if (!isValidHost(host)) return std::nullopt;
    return blockRuleOf(host);
}

}  // namespace tessiva::app
