/*
 * Parses a cosmetic rule line and decides which kind of rule it is and whether it needs extended
 * CSS. The constructor finds the marker, takes the text before it as domains or modifiers and the
 * text after it as content, then cleans and classifies that content. The kind flags start from the
 * marker, but the classify methods may still change them, so the later checks depend on running
 * after classification. A rule that cannot be used leaves the constructor as a SyntaxError, never
 * as a half-filled object.
 */
#include "converter/CosmeticRule.h"

#include <algorithm>
#include <array>

#include "converter/CssComments.h"
#include "converter/CssSelector.h"
#include "converter/CssStyleRule.h"
#include "converter/DomainUtils.h"
#include "converter/ExtendedCss.h"
#include "converter/SimpleRegex.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {

// The order must match the values of CosmeticRuleMarker: markerText uses the value as an index
// here, and markerFromText casts the index back.
constexpr std::array<std::string_view, 12> kMarkerTexts{"##",   "#@#", "#?#", "#@?#", "#$#", "#@$#",
                                                        "#$?#", "#@$?#", "#%#", "#@%#", "$$",  "$@$"};

// Holds "has" and "is" too, which newer Safari versions handle themselves; isExtendedCssContent
// asks isNativePseudoClass first for that reason.
constexpr std::array<std::string_view, 15> kExtendedPseudoClasses{
    "has", "is", "has-text", "contains", "matches-css", "matches-css-before", "matches-css-after", "if", "if-not",
    "xpath", "nth-ancestor", "upward", "remove", "matches-attr", "matches-property"};

// The marker starting at offset i, if any. Only "#" and "$" start one, and no marker
// text begins another, so at most one can match.
std::optional<CosmeticRuleMarker> markerAt(std::string_view t, std::size_t i) {
    // Past the end this gives a null character, which matches no marker character, so the tests
    // below need no bounds checks of their own.
    auto at = [&](std::size_t k) -> char { return i + k < t.size() ? t[i + k] : '\0'; };
    using M = CosmeticRuleMarker;
    if (t[i] == '$') {
        if (at(1) == '$') return M::html;
        if (at(1) == '@' && at(2) == '$') return M::htmlException;
        return std::nullopt;
    }
    if (t[i] != '#') return std::nullopt;
    switch (at(1)) {
        case '#': return M::elementHiding;
        case '?': return at(2) == '#' ? std::optional(M::elementHidingExtCSS) : std::nullopt;
        case '%': return at(2) == '#' ? std::optional(M::javascript) : std::nullopt;
        case '$':
            if (at(2) == '#') return M::css;
            if (at(2) == '?' && at(3) == '#') return M::cssExtCSS;
            return std::nullopt;
        case '@':
            switch (at(2)) {
                case '#': return M::elementHidingException;
                case '?': return at(3) == '#' ? std::optional(M::elementHidingExtCSSException) : std::nullopt;
                case '%': return at(3) == '#' ? std::optional(M::javascriptException) : std::nullopt;
                // The longest marker is settled here: for "#@$?#" the offsets 1 to 4 hold "@",
                // "$", "?" and "#".
                case '$':
                    if (at(3) == '#') return M::cssException;
                    if (at(3) == '?' && at(4) == '#') return M::cssExtCSSException;
                    return std::nullopt;
                default: return std::nullopt;
            }
        default: return std::nullopt;
    }
}

// The HTML exception marker is not listed because the constructor throws on it before it asks.
bool isExceptionMarker(CosmeticRuleMarker m) {
    using M = CosmeticRuleMarker;
    return m == M::elementHidingException || m == M::elementHidingExtCSSException || m == M::cssException ||
           m == M::cssExtCSSException || m == M::javascriptException;
}

bool isExtCssMarker(CosmeticRuleMarker m) {
    using M = CosmeticRuleMarker;
    return m == M::elementHidingExtCSS || m == M::elementHidingExtCSSException || m == M::cssExtCSS ||
           m == M::cssExtCSSException;
}

// Pseudo-classes the target's own CSS engine understands.
bool isNativePseudoClass(std::string_view name, SafariVersion version) {
    // The versions are tested from newest to oldest: from 16.4 both names are native, from 14 only
    // "is", before that neither.
    if (version.isSafari16_4orGreater()) return name == "has" || name == "is";
    if (version.isSafari14orGreater()) return name == "is";
    return false;
}

}  // namespace

std::string_view markerText(CosmeticRuleMarker marker) { return kMarkerTexts[static_cast<std::size_t>(marker)]; }

std::optional<CosmeticRuleMarker> markerFromText(std::string_view text) {
    for (std::size_t i = 0; i < kMarkerTexts.size(); ++i)
        if (kMarkerTexts[i] == text) return static_cast<CosmeticRuleMarker>(i);
    return std::nullopt;
}

MarkerLocation findCosmeticRuleMarker(std::string_view ruleText) {
    if (ruleText.size() <= 2) return {};
    // A line that starts like an allowlist rule or an address anchor is never scanned, so a "##"
    // or "$$" inside it is not taken for a marker.
    if (ruleText.front() == '@' || ruleText.front() == '|') return {};
    // The leftmost marker wins. In "site.example##.a$$b" the scan stops at offset 12, and the
    // later "$$" stays part of the selector. The last character needs no look, as the shortest
    // marker has two.
    for (std::size_t i = 0; i + 1 < ruleText.size(); ++i) {
        const char c = ruleText[i];
        if (c != '#' && c != '$') continue;
        if (auto marker = markerAt(ruleText, i)) return {static_cast<long>(i), marker};
    }
    return {};
}

CosmeticRule::CosmeticRule(std::string text, SafariVersion version) : Rule(Kind::cosmetic, std::move(text)) {
    const std::string_view line = ruleText();
    const MarkerLocation found = findCosmeticRuleMarker(line);
    if (!found.marker) throw SyntaxError::invalidRule("Not a cosmetic rule");
    const CosmeticRuleMarker marker = *found.marker;
    const auto index = static_cast<std::size_t>(found.index);

    // For "site.example##.ad" the index is 12 and the marker 2 long, so the content is ".ad" and
    // the first 12 characters are the domains.
    content.assign(line.substr(index + markerText(marker).size()));
    if (content.empty()) throw SyntaxError::invalidRule("Rule content is empty");
    if (marker == CosmeticRuleMarker::html || marker == CosmeticRuleMarker::htmlException)
        throw SyntaxError::invalidRule("Unsupported rule type");

    switch (marker) {
        case CosmeticRuleMarker::javascript:
        case CosmeticRuleMarker::javascriptException: isScript = true; break;
        case CosmeticRuleMarker::css:
        case CosmeticRuleMarker::cssException:
        case CosmeticRuleMarker::cssExtCSS:
        case CosmeticRuleMarker::cssExtCSSException: isInjectCss = true; break;
        // The HTML markers were refused above, so only the four element-hiding markers get here.
        default: isElemhide = true; break;
    }
    if (isScript && content.starts_with("//scriptlet(")) isScriptlet = true;

    if (index > 0) {
        const std::string_view domains = line.substr(0, index);
        // A lone "*" stands for every site and is kept as no domains at all.
        if (domains != "*") setCosmeticRuleDomains(domains, version);
    }
    isWhiteList = isExceptionMarker(marker);
    // Before its selector is looked at.
    if (isInjectCss) readStyle();
    const auto foreign = isElemhide ? CssSelector::foreignFilterType(content) : std::nullopt;
    if (foreign) throw SyntaxError::invalidRule(*foreign);
    // Every reader after this one, the page's and the blockers' included, gets the
    // selector as a browser reads it.
    if (isElemhide || isInjectCss) {
        auto uncommented = CssComments::withoutComments(content);
        // Content is replaced only when a new text comes back. It is then tested for emptiness
        // again, since a selector made only of a comment has nothing left to match.
        if (uncommented.fault) throw SyntaxError::invalidRule(std::move(*uncommented.fault));
        if (uncommented.text) {
            if (uncommented.text->empty()) throw SyntaxError::invalidRule("Rule content is empty");
            content = std::move(*uncommented.text);
        }
    }
    // The content can make a rule extended even under a plain marker, as in "##div:contains(x)".
    // Script text is scanned as well and may set the flag, which is why the grammar check further
    // down leaves scripts out.
    isExtendedCss = isExtCssMarker(marker) || isExtendedCssContent(content, version);
    if (isElemhide) {
        // A well-formed «:style()» was made a CSS rule before parsing; one left here is not.
        if (auto fault = CssStyleRule::fromStyleSelector(content).fault) throw SyntaxError::invalidRule(std::move(*fault));
        // May turn the rule into a CSS rule or set isExtendedCss, so the checks below must read
        // the flags after this call.
        if (!isExtendedCss) classifySelector(version);
    } else if (isInjectCss && !isExtendedCss) {
        classifyStyleSelector(version);
    }

    // Extended rules that began as CSS rules had their declarations read by readStyle above; this
    // covers those written with a hiding marker.
    if (isExtendedCss && isElemhide) readExtendedStyle();
    // What goes to the page's extended-CSS applier is read by its grammar now: a rule it
    // would refuse in every page is refused here, with the reason.
    if (isExtendedCss && !isScript) {
        if (auto why = ExtendedCss::refusal(content)) throw SyntaxError::invalidRule(std::move(*why));
    }

    // The engine matches page hosts against plain and wildcard domains only.
    if (isScript || isInjectCss || isExtendedCss) {
        const auto isRegexDomain = [](const std::string& domain) { return domain.starts_with('/'); };
        // Only rules meant for the engine are refused for this; a plain hiding rule keeps its
        // regular-expression domains.
        if (std::any_of(permittedDomains.begin(), permittedDomains.end(), isRegexDomain) ||
            std::any_of(restrictedDomains.begin(), restrictedDomains.end(), isRegexDomain))
            throw SyntaxError::invalidRule("Regular-expression domains are not supported in advanced rules");
        // The engine matches hosts: a domain with a path («site.example/page») would never
        // match, so it is refused as a blocker refuses it.
        for (const auto* domains : {&permittedDomains, &restrictedDomains}) {
            for (const std::string& domain : *domains) {
                // The wildcard ending is taken off first, since "*" is no host character: "site.*"
                // is checked as "site".
                std::string host = domain.ends_with(".*") ? domain.substr(0, domain.size() - 2) : domain;
                // Only the copy is lowered, and only A to Z; the stored domain and the error
                // message keep the spelling of the rule.
                std::transform(host.begin(), host.end(), host.begin(),
                               [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
                if (!DomainUtils::isHostName(host))
                    throw SyntaxError::invalidRule("Domain holds a character a host name cannot have: " + domain);
            }
        }
    }
    if (isWhiteList && pathModifier)
        throw SyntaxError::invalidRule("CSS exception rules with $path modifier are not supported");
}

void CosmeticRule::classifySelector(SafariVersion version) {
    const CssSelector::Verdict verdict = CssSelector::classify(content, version);
    switch (verdict.kind) {
        case CssSelector::Kind::native: unconfirmedByWebKit = verdict.unconfirmed; break;
        case CssSelector::Kind::extended: isExtendedCss = true; break;
        case CssSelector::Kind::styleBlock:
            // A selector that carries its own declarations changes kind here, from hiding to CSS.
            // readStyle must run before markRemoval, because it may rewrite the block that
            // markRemoval then judges.
            isElemhide = false;
            isInjectCss = true;
            readStyle();
            markRemoval();
            break;
        case CssSelector::Kind::unsupported: throw SyntaxError::invalidRule(verdict.message);
    }
}

// Runs for CSS rules not yet known to be extended. It can only add isExtendedCss, either through
// the verdict on the selector or through markRemoval at the end.
void CosmeticRule::classifyStyleSelector(SafariVersion version) {
    // Only a style whose selector WebKit parses can go into a style sheet; one the page
    // script understands goes to it instead.
    const CssSelector::Verdict verdict = CssSelector::classify(content, version);
    switch (verdict.kind) {
        case CssSelector::Kind::native:
        case CssSelector::Kind::styleBlock: break;
        case CssSelector::Kind::extended: isExtendedCss = true; break;
        case CssSelector::Kind::unsupported: throw SyntaxError::invalidRule(verdict.message);
    }
    markRemoval();
}

void CosmeticRule::readStyle() {
    auto reading = CssStyleRule::read(content);
    if (reading.fault) throw SyntaxError::invalidRule(std::move(*reading.fault));
    // The page gets only what a browser would keep of the block.
    if (reading.withoutDropped) {
        // The content and the list of dropped declarations change together or not at all, so a
        // filled list means the content differs from the rule text.
        content = std::move(*reading.withoutDropped);
        droppedDeclarations = std::move(reading.dropped);
    }
}

void CosmeticRule::readExtendedStyle() {
    // A hiding rule without a style block has nothing to read and is left as it is.
    const auto body = CssSelector::styleBlockBody(content);
    if (!body) return;
    auto reading = CssStyleRule::readDeclarations(*body);
    if (reading.fault) throw SyntaxError::invalidRule(std::move(*reading.fault));
    if (reading.withoutDropped) {
        // The body is a view into content, so the distance between the two pointers is its offset.
        // It must be taken before the replace, after which the view is no longer valid. The
        // selector and the braces around the body stay untouched.
        const auto at = static_cast<std::size_t>(body->data() - content.data());
        content.replace(at, body->size(), *reading.withoutDropped);
        droppedDeclarations = std::move(reading.dropped);
    }
}

void CosmeticRule::markRemoval() {
    // A style sheet cannot remove an element: the page script does, as extended CSS.
    const auto body = CssSelector::styleBlockBody(content);
    // Sets the flag but never clears it, so an earlier verdict of extended stands.
    if (body && CssSelector::isRemovalStyle(*body)) isExtendedCss = true;
}

bool CosmeticRule::isExtendedPseudoClass(std::string_view name) {
    // The prefix alone is enough: a name starting with "-abp-" counts even when it is not in the
    // table.
    return name.starts_with("-abp-") ||
           std::find(kExtendedPseudoClasses.begin(), kExtendedPseudoClasses.end(), name) != kExtendedPseudoClasses.end();
}

void CosmeticRule::setCosmeticRuleDomains(std::string_view domains, SafariVersion version) {
    // Without a leading bracket the whole text is a comma-separated domain list. With one, as in
    // "[$path=/page]site.example", the modifiers are applied first and the domains after the
    // bracket follow.
    if (!domains.starts_with('[')) {
        setDomains(domains, ',', version);
        return;
    }
    const auto rest = parseModifiers(domains, version);
    if (rest && !rest->empty()) setDomains(*rest, ',', version);
}

std::optional<std::string_view> CosmeticRule::parseModifiers(std::string_view domains, SafariVersion version) {
    // The last bracket is searched for, so a value with brackets of its own, as in
    // "[$path=/[a-z]/]site.example", is not cut short.
    const std::size_t close = domains.rfind(']');
    if (close == std::string_view::npos) throw SyntaxError::invalidModifier("Invalid option format");
    // Also keeps close - 2 below from wrapping.
    if (domains.size() < 3 || domains[1] != '$' || close < 2)
        throw SyntaxError::invalidModifier("Invalid cosmetic rule modifier");
    // "[$path=/page,domain=a|b]" gives the pieces "path=/page" and "domain=a|b". Domains inside a
    // modifier are parted by "|" because the comma already parts the modifiers.
    for (const std::string& piece : split(domains.substr(2, close - 2), ',', '\\')) {
        const std::string_view modifier = piece;
        const std::size_t eq = modifier.find('=');
        // Without an equals sign eq is npos, so the whole piece becomes the name and the value is
        // empty.
        const std::string_view name = modifier.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : modifier.substr(eq + 1);
        applyModifier(name, value, version);
    }
    if (close + 1 >= domains.size()) return std::nullopt;
    return domains.substr(close + 1);
}

void CosmeticRule::applyModifier(std::string_view name, std::string_view value, SafariVersion version) {
    if (name == "domain" || name == "from") {
        if (value.empty()) throw SyntaxError::invalidModifier("$domain modifier cannot be empty");
        setDomains(value, '|', version);
    } else if (name == "path") {
        if (value.empty()) throw SyntaxError::invalidRule("$path modifier cannot be empty");
        pathModifier.emplace(value);
        // A value written as a regular expression is used as its own source; other values are
        // translated into one. pathModifier keeps the value as written in both cases.
        if (auto regex = SimpleRegex::extractRegex(value))
            pathRegExpSource.emplace(*regex);
        else
            pathRegExpSource = SimpleRegex::createRegexText(value);
        if (pathRegExpSource->empty()) throw SyntaxError::invalidModifier("Empty regular expression for path");
    } else {
        // An unknown modifier refuses the whole rule, since ignoring it could apply the rule more
        // widely than it was written.
        throw SyntaxError::invalidModifier("Unsupported modifier " + std::string(name));
    }
}

bool CosmeticRule::isExtendedCssContent(std::string_view content, SafariVersion version) {
    // The shortest texts that can match, ":is(x)" and "[-ext-", both have six characters.
    if (content.size() < 6) return false;
    std::size_t nameStart = 0;
    bool nameOpen = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == ':') {
            // Each colon starts the name afresh, so in "a:hover:has(b)" the name read at the
            // parenthesis is "has".
            nameStart = i + 1;
            nameOpen = true;
        } else if (c == '(') {
            // In "div:contains(x)" the name starts at offset 4 and the parenthesis is at 12, which
            // gives "contains". Names shorter than two characters are passed over.
            if (nameOpen && i >= nameStart + 2) {
                const std::string_view name = content.substr(nameStart, i - nameStart);
                if (!isNativePseudoClass(name, version) && isExtendedPseudoClass(name)) return true;
            }
            // A parenthesis ends the name but not the scan, so nested ones are found: in
            // ":not(:has(x))" the name "not" is passed over and "has" is tested next.
            nameOpen = false;
        } else if (c == '[') {
            if (content.substr(i).starts_with("[-ext-")) return true;
        }
    }
    return false;
}

}  // namespace tessiva::converter
