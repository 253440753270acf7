/*
 * Decides whether a rule offered by a page may join the user's rules, and gives the reason when it
 * may not. pageRuleRefusal normalises the page's host, checks that the text is a single usable
 * line, then passes it to elementHidingRefusal or blockingRefusal depending on whether it contains
 * "##". Both read their site lists through siteListRefusal, so hiding rules and "domain=" lists
 * meet the same limits. An empty optional means no objection. escapedForLog stands apart and makes
 * such text fit for one log line.
 */
#include "app/extensionapi/service/PageRulePolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>

#include "app/extensionapi/service/PageHost.h"
#include "app/pipeline/sitecheck/UrlFilteringChecker.h"
#include "converter/PublicSuffixList.h"
#include "shared/strings/Utf8.h"

namespace tessiva::app::extensionapi {
namespace {

constexpr size_t kMaxRuleLength = 4096;

// Line breaks that are not ASCII control characters.
constexpr std::array<std::string_view, 3> kUnicodeBreaks{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// A host a rule may name: a DNS name of two labels or more, or an IPv4 address.
bool isNamedHost(std::string_view host) {
    return host.find('.') != std::string_view::npos && UrlFilteringCheckerImpl::isValidHost(host);
}

// Compares whole labels from the right. For "b.com" and the host "a.b.com" the sizes are 5 and 7,
// host[1] is the dot and the tail matches. For the host "ab.com" host[0] is "a", not a dot, so the
// shared ending does not count.
bool isDomainOf(std::string_view domain, std::string_view host) {
    if (host.size() == domain.size()) return std::equal(host.begin(), host.end(), domain.begin(), domain.end(), sameLetter);
    if (host.size() <= domain.size() || host[host.size() - domain.size() - 1] != '.') return false;
    const auto tail = host.substr(host.size() - domain.size());
    return std::equal(tail.begin(), tail.end(), domain.begin(), domain.end(), sameLetter);
}

// Tells an address from a name by its characters alone, so it relies on the host having passed
// isValidHost, as pageRuleRefusal ensures for the page's host.
bool isIpv4(std::string_view host) {
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Whether `domain` keeps a rule on the page's own site: the page's host or one of its
// parents down to its registrable domain. A public suffix ("co.uk", "github.io") would
// reach every site under it.
bool isOwnSiteOf(std::string_view domain, std::string_view pageHost) {
    if (!isDomainOf(domain, pageHost)) return false;
    if (isIpv4(pageHost)) return domain.size() == pageHost.size();
    const auto suffix = converter::publicSuffixLookup()->parsePublicSuffix(pageHost);
    // The domain is already known to be a tail of the host, so comparing lengths is enough. On
    // "shop.example.co.uk" with the suffix "co.uk" (5 characters), "example.co.uk" (13) is
    // accepted and "co.uk" is not. No suffix found means refusal.
    return suffix && domain.size() > suffix->suffix.size();
}

// Why a rule's list of sites (`separator` between them, "~" before the excluded ones)
// does not name where it applies, or reaches beyond the page's site when that is known.
std::optional<std::string> siteListRefusal(std::string_view sites, char separator, std::string_view kind,
                                           std::optional<std::string_view> pageHost) {
    const std::string rule = "the " + std::string(kind) + " rule";
    bool named = false;
    // Each round cuts one site off the front. An empty entry, as in "a.com,,b.com", fails
    // isNamedHost and refuses the rule, while a single trailing separator leaves nothing to read
    // and is tolerated.
    while (!sites.empty()) {
        const auto next = sites.find(separator);
        const auto site = sites.substr(0, next);
        sites = next == std::string_view::npos ? std::string_view() : sites.substr(next + 1);
        // An excluded site only narrows where the rule applies.
        const bool excluded = !site.empty() && site.front() == '~';
        const auto name = excluded ? site.substr(1) : site;
        // Checked before the exclusion is skipped, so excluded names must be well formed too.
        if (!isNamedHost(name)) return "the sites of " + rule + " are not plain names";
        if (excluded) continue;
        if (pageHost && !isDomainOf(name, *pageHost)) return rule + " names a site other than the page's";
        if (pageHost && !isOwnSiteOf(name, *pageHost)) {
            // The parents of an address are parts of a number, not domains.
            if (isIpv4(*pageHost)) return rule + " names part of the page's IP address, not the page's host";
            return rule + " names a public suffix, not the page's site";
        }
        named = true;
    }
    // An empty list, or one with nothing but exclusions such as "~example.com", would leave the
    // rule active on every other site.
    if (!named) return rule + " names no site";
    return std::nullopt;
}

std::optional<std::string> elementHidingRefusal(std::string_view rule, size_t marker,
                                                std::optional<std::string_view> pageHost) {
    // In "example.com##.ad" the marker is at 11, so the sites are the first 11 characters and the
    // selector starts at 13.
    if (auto refusal = siteListRefusal(rule.substr(0, marker), ',', "element-hiding", pageHost)) return refusal;
    const auto selector = rule.substr(marker + 2);
    if (selector.empty()) return "the element-hiding rule has no selector";
    if (selector.front() == '+' || selector.front() == '^') return "scriptlet and HTML rules are not taken from pages";
    if (contains(selector, "{") || contains(selector, "}") || contains(selector, ":style(") ||
        contains(selector, ":remove(")) {
        return "CSS injection is not taken from pages";
    }
    return std::nullopt;
}

// The host a blocking pattern is anchored to ("||host…" or "|scheme://host…"), or empty.
std::string_view patternHost(std::string_view pattern) {
    std::string_view rest;
    if (pattern.substr(0, 2) == "||") {
        rest = pattern.substr(2);
    } else if (pattern.substr(0, 1) == "|") {
        const auto scheme = pattern.find("://");
        if (scheme == std::string_view::npos) return {};
        rest = pattern.substr(scheme + 3);
    } else {
        return {};
    }
    return rest.substr(0, rest.find_first_of("^/:?|*"));
}

// Modifiers that only narrow what a blocking rule matches.
const std::set<std::string_view>& narrowingModifiers() {
    static const std::set<std::string_view> names{
        "third-party", "~third-party", "3p", "~3p", "first-party", "~first-party", "1p", "~1p",
        "script", "~script", "image", "~image", "stylesheet", "~stylesheet", "subdocument", "~subdocument",
        "xmlhttprequest", "~xmlhttprequest", "media", "~media", "font", "~font", "websocket", "~websocket",
        "ping", "~ping", "other", "~other", "object", "~object", "match-case", "important", "domain"};
    return names;
}

std::optional<std::string> blockingRefusal(std::string_view rule, std::optional<std::string_view> pageHost) {
    if (rule.substr(0, 2) == "@@") return "exception rules are not taken from pages";
    if (contains(rule, "#")) return "cosmetic rules other than element hiding are not taken from pages";
    if (contains(rule, "$$") || contains(rule, "$@$")) return "HTML rules are not taken from pages";
    // The last "$" starts the modifiers, so an earlier one stays part of the pattern.
    const auto dollar = rule.rfind('$');
    const auto pattern = dollar == std::string_view::npos ? rule : rule.substr(0, dollar);
    // A wildcard right after the host would let the name continue into any other.
    const auto host = patternHost(pattern);
    if (host.empty() || !isNamedHost(host)) return "the blocking rule names no host";
    // The host is a view into the pattern, so the pointer difference is its offset: 2 for
    // "||ads.example.com^", and 2 + 15 = 17 is where "^" stands. This needs the emptiness check
    // above, since an empty result does not point into the pattern.
    const auto afterHost = pattern.substr(static_cast<size_t>(host.data() - pattern.data()) + host.size());
    if (afterHost.substr(0, 1) == "*") return "the blocking rule names no host";
    // From a known page, a request may be blocked only on that page's own site.
    if (dollar == std::string_view::npos) {
        return pageHost ? std::optional<std::string>("the blocking rule is not limited to the page's site") : std::nullopt;
    }
    auto modifiers = rule.substr(dollar + 1);
    bool limitedToSites = false;
    while (!modifiers.empty()) {
        const auto comma = modifiers.find(',');
        auto modifier = modifiers.substr(0, comma);
        modifiers = comma == std::string_view::npos ? std::string_view() : modifiers.substr(comma + 1);
        const auto equals = modifier.find('=');
        const auto name = modifier.substr(0, equals);
        // The second test makes "domain" require a value and the other modifiers refuse one: a
        // bare "domain" compares true with true, "script=x" false with false, and both are
        // refused. An empty entry between commas is not in the set and is refused as well.
        if (!narrowingModifiers().count(name) || (name == "domain") == (equals == std::string_view::npos)) {
            return "the modifier \"" + std::string(modifier) + "\" is not taken from pages";
        }
        if (name == "domain") {
            // Every "domain=" is checked, so a second one cannot bring in a site that the first
            // would not have been allowed to name.
            if (auto refusal = siteListRefusal(modifier.substr(equals + 1), '|', "blocking", pageHost)) return refusal;
            limitedToSites = true;
        }
    }
    // Reached also when nothing follows the "$", as the loop then never runs.
    if (pageHost && !limitedToSites) return "the blocking rule is not limited to the page's site";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pageRuleRefusal(std::string_view rule, std::optional<std::string_view> writtenPageHost) {
    std::optional<std::string> normalized;
    if (writtenPageHost) {
        normalized = normalizedHost(*writtenPageHost);
        // A page host that was given but cannot be used refuses the rule; treating it as unknown
        // would lift the limit to the page's own site.
        if (!normalized || !UrlFilteringCheckerImpl::isValidHost(*normalized)) return "the page has no usable host";
    }
    // This view points into `normalized`, which has to outlive the checks below.
    const auto pageHost = normalized ? std::optional<std::string_view>(*normalized) : std::nullopt;
    if (rule.empty()) return "the rule is empty";
    // The limit counts bytes, not characters.
    if (rule.size() > kMaxRuleLength) return "the rule is too long";
    if (!isValidUtf8(rule)) return "the rule is not valid UTF-8";
    if (std::any_of(rule.begin(), rule.end(), [](unsigned char c) { return isControl(c); }) ||
        std::any_of(kUnicodeBreaks.begin(), kUnicodeBreaks.end(), [&](std::string_view b) { return contains(rule, b); })) {
        return "the rule is not one line";
    }
    // front() and back() need the emptiness check above. A leading "!" marks a comment in filter
    // lists.
    if (rule.front() == '!' || rule.front() == ' ' || rule.back() == ' ') return "the rule is not a rule";
    if (const auto marker = rule.find("##"); marker != std::string_view::npos) {
        // "##" is the first '#' of an element-hiding rule; any other marker ("#@#", "#$#",
        // "#%#", "#?#") comes first.
        if (rule.find('#') != marker) return "cosmetic rules other than element hiding are not taken from pages";
        return elementHidingRefusal(rule, marker, pageHost);
    }
    return blockingRefusal(rule, pageHost);
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        bool unicodeBreak = false;
        for (auto b : kUnicodeBreaks) {
            // substr shortens itself near the end of the text, so a cut-off sequence simply does
            // not match.
            if (text.substr(i, b.size()) == b) {
                for (unsigned char byte : b) {
                    // Room for a backslash, "x", two digits and the terminator; a line feed
                    // becomes "\x0A".
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                }
                // The loop's own increment supplies the last step: a three-byte separator adds 2
                // here and 1 there.
                i += b.size() - 1;
                unicodeBreak = true;
                break;
            }
        }
        if (unicodeBreak) continue;
        if (isControl(c)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tessiva::app::extensionapi
