/*
 * Turns one parsed rule into the content-blocker entries that express it for the Safari version in
 * version_. A network rule gets a url filter first, then triggers from its options and domains; a
 * cosmetic rule gets a filter from its path or its domains and an action that hides its selector.
 * A step that cannot express the rule throws, and createBlockerEntries records the error and
 * returns nothing. Filters that are not plain gather in costly_ on the way, and those of a failed
 * rule are taken back.
 */
#include "converter/BlockerEntryFactory.h"

#include <algorithm>

#include "converter/DomainUtils.h"
#include "converter/ConverterLogger.h"
#include "converter/NetworkRuleParser.h"
#include "converter/PatternCost.h"
#include "converter/SafariRegex.h"
#include "converter/SimpleRegex.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {

using ContentType = NetworkRule::ContentType;
using Option = NetworkRule::Option;
using Error = BlockerEntryFactory::ConversionError;

constexpr std::string_view kWebSocketFilter = R"(^wss?:\/\/)";
constexpr std::string_view kWebSocketAnyFilter = R"(^wss?:\/\/.*)";
// Consumes the scheme and the host, so that a path pattern anchored with "^" is matched from the
// first slash after the host.
constexpr std::string_view kPathStart = R"(^(https?:\/\/)([^\/]+))";
constexpr std::string_view kFrameUrlStart = R"(^[^:]+://+([^:/]+\.)?)";
// Has no subdomain group: an expression that starts with "^" must match from the very start of the
// host.
constexpr std::string_view kFrameUrlAnchoredStart = R"(^[^:]+://+)";
constexpr std::string_view kFrameUrlEnd = R"(([/:?#].*)?$)";
// Stands for the ".*" of a wildcard domain. The class admits dots, so "example.*" covers
// example.com as well as example.co.uk.
constexpr std::string_view kFrameUrlWildcardEnd = R"(\.[^/:]+([/:?#].*)?$)";

// The length asks for at least one character between the slashes, so "//" is not taken for an
// expression.
bool isRegexDomain(std::string_view domain) {
    return domain.size() >= 3 && domain.front() == '/' && domain.back() == '/';
}
bool isWildcardDomain(std::string_view domain) { return domain.ends_with(".*"); }

// WebKit refuses a whole rule file when one domain condition is not lower-case ASCII,
// and turns each domain into a regular expression, so "|", "(" or a blank in one
// domain breaks the file as well. Domains are lower-cased here; one that is still not
// ASCII (its IDNA encoding failed when it was parsed) or holds a byte no host name
// has fails the rule.
std::string triggerDomain(std::string_view prefix, std::string_view domain) {
    if (!isASCII(domain)) throw Error::invalidDomains("Domain is not ASCII: " + std::string(domain));
    std::string out(prefix);
    out += asciiLowercase(domain);
    // The prefix is left out of the check because its "*" is no host name character. The view
    // points into out, which must not change while it is in use.
    const std::string_view host = std::string_view(out).substr(prefix.size());
    if (!DomainUtils::isHostName(host))
        throw Error::invalidDomains("Domain holds a character a host name cannot have: " + std::string(domain));
    return out;
}

// A pattern WebKit cannot compile in time would hold up its whole blocker.
void checkCost(const std::optional<std::string>& refusal) {
    if (refusal) throw Error::unsupportedRegExp(*refusal);
}

// The wildcards of a filter pattern, or the repetitions of a regular expression between
// slashes, as written.
void checkWrittenPatternCost(std::string_view written) {
    if (auto regex = SimpleRegex::extractRegex(written))
        checkCost(PatternCost::regexRefusal(*regex));
    else
        checkCost(PatternCost::filterPatternRefusal(written));
}

// Tests the assembled pattern, fixed parts included, but names the domain as the rule wrote it, so
// that the message can be matched to the list.
void checkFrameUrlPattern(const std::string& pattern, std::string_view domain) {
    if (auto refusal = SafariRegex::isSupported(pattern))
        throw Error::unsupportedRegExp("Unsupported regexp in domain " + std::string(domain) + ": " + refusal->message);
}

// Plain names can go into a domain condition, while wildcards and regular expressions need a
// frame-url pattern. Both lists keep the order of the rule.
struct SplitDomains {
    std::vector<std::string> plain;
    std::vector<std::string> patterns;
};

SplitDomains splitDomainPatterns(const std::vector<std::string>& domains) {
    SplitDomains out;
    for (const auto& domain : domains)
        (isRegexDomain(domain) || isWildcardDomain(domain) ? out.patterns : out.plain).push_back(domain);
    return out;
}

// A list of one trigger, moved rather than copied as a braced list would be.
std::vector<BlockerEntry::Trigger> only(BlockerEntry::Trigger&& trigger) {
    std::vector<BlockerEntry::Trigger> out;
    out.push_back(std::move(trigger));
    return out;
}

bool isAnyUrlPattern(std::string_view pattern) {
    const auto& any = BlockerEntryFactory::anyUrlPatterns();
    return std::find(any.begin(), any.end(), pattern) != any.end();
}

}  // namespace

std::string BlockerEntryFactory::ConversionError::description() const {
    std::string_view name;
    switch (kind_) {
        case Kind::unsupportedRule: name = "unsupportedRule"; break;
        case Kind::unsupportedRegExp: name = "unsupportedRegExp"; break;
        case Kind::invalidDomains: name = "invalidDomains"; break;
    }
    return std::string(name) + "(message: \"" + message_ + "\")";
}

const std::vector<std::string>& BlockerEntryFactory::anyUrlPatterns() {
    static const std::vector<std::string> patterns{"||*", "", "*", "|*"};
    return patterns;
}

// What stands in for the ".*" of a wildcard domain where frame-url patterns cannot be used.
// wildcardDomains writes one condition for each suffix here, so a longer list makes every such
// rule larger.
const std::vector<std::string>& BlockerEntryFactory::wildcardDomainSuffixes() {
    static const std::vector<std::string> suffixes{
        "com.bd", "com.np", "com",    "net",     "org",    "co",     "de",     "ru",     "fr",    "me",
        "it",     "nl",     "io",     "cc",      "in",     "pl",     "xyz",    "es",     "se",    "co.uk",
        "tv",     "pro",    "info",   "site",    "us",     "online", "ch",     "at",     "eu",    "top",
        "be",     "cz",     "biz",    "fi",      "one",    "dk",     "app",    "ca",     "to",    "vip",
        "com.br", "no",     "fun",    "live",    "mx",     "ro",     "ws",     "pt",     "club",  "sk",
        "store",  "com.au", "jp",     "cloud",   "hu",     "gr",     "my",     "cl",     "ie",    "com.tr",
        "cn",     "mobi",   "life",   "com.mx",  "dev",    "icu",    "asia",   "com.co", "si",    "co.za",
        "shop",   "uk",     "lt",     "lv",      "space",  "ee",     "is",     "id",     "com.ua", "kz",
        "work",   "co.in",  "tech",   "co.kr",   "com.ar", "blog",   "pw",     "co.il",  "ph",    "su",
        "co.nz",  "rs",     "ai",     "website", "bg",     "ua",     "ma",     "world",  "pe",    "link"};
    return suffixes;
}

// Records an error the way createBlockerEntries does for its own failures, but leaves costly_
// untouched.
void BlockerEntryFactory::refuse(const Rule& rule, const ConversionError& error) {
    errorsCounter_.add(rule.writtenLine(), error.message(), rule.isRewritten());
    Logger::logLazy([&] {
        return "(BlockerEntryFactory) - Unexpected error: " + error.description() + " while converting " + rule.ruleText();
    });
}

std::optional<std::vector<BlockerEntry>> BlockerEntryFactory::createBlockerEntries(Rule& rule) {
    // A rule can fail after some of its filters were noted, for instance when its second domain
    // expression is refused. Cutting costly_ back to this size keeps them from being counted for a
    // rule that yields no entries.
    const std::size_t costlyBefore = costly_.size();
    auto fail = [&](const std::string& printed, const std::string& reason) -> std::optional<std::vector<BlockerEntry>> {
        costly_.resize(costlyBefore);
        errorsCounter_.add(rule.writtenLine(), reason, rule.isRewritten());
        Logger::logLazy([&] {
            return "(BlockerEntryFactory) - Unexpected error: " + printed + " while converting " + rule.ruleText();
        });
        return std::nullopt;
    };
    try {
        if (NetworkRule* network = rule.asNetwork()) return convertNetworkRule(*network);
        if (const CosmeticRule* cosmetic = rule.asCosmetic()) {
            // Both lists at once need the special form, because applyDomains refuses a rule that
            // has both.
            if (!cosmetic->permittedDomains.empty() && !cosmetic->restrictedDomains.empty())
                return convertCosmeticRuleWithMixedDomains(*cosmetic);
            return convertCosmeticRule(*cosmetic);
        }
        // A rule that is neither network nor cosmetic yields nothing, and no error is recorded for
        // it.
        return std::nullopt;
    } catch (const ConversionError& error) {
        return fail(error.description(), error.message());
    } catch (const SyntaxError& error) {
        return fail(error.description(), error.message());
    }
}

// A trigger holds a single request method, so each method gets a full set of entries: two methods
// on a rule with two triggers give four. Each pass also notes its costly filters again.
std::vector<BlockerEntry> BlockerEntryFactory::convertNetworkRule(NetworkRule& rule) {
    if (rule.requestMethods.empty()) return convertNetworkRule(rule, std::nullopt);
    if (!version_.isSafari26orGreater()) throw Error::unsupportedRule("$method is not supported");
    std::vector<BlockerEntry> entries;
    for (const std::string& method : rule.requestMethods) {
        auto some = convertNetworkRule(rule, method);
        std::move(some.begin(), some.end(), std::back_inserter(entries));
    }
    return entries;
}

// The plain flag spares a filter the reading by isPlain. It may be set only where the filter comes
// from the pattern alone, so regular expressions and web socket rules, whose filter can get a
// prefix, are left to isPlain.
std::vector<BlockerEntry> BlockerEntryFactory::convertNetworkRule(NetworkRule& rule,
                                                                  const std::optional<std::string>& method) {
    std::string urlFilter = createUrlFilter(rule);
    // A pattern's filter is written from it as text, wildcards and separators.
    const bool plain = !rule.isRegexRule() && !rule.isWebSocket && BlockerAutomatonBudget::isPlainPattern(rule.urlRuleText);
    std::vector<Trigger> triggers;
    // A filter that splits becomes two filters, each with its own triggers. Both are counted
    // first, because their strings are then moved into the triggers.
    if (auto alternatives = SimpleRegex::splitAlternateRegexEndSeparator(urlFilter)) {
        for (const std::string& alternative : *alternatives) countUrlFilter(alternative, rule.isMatchCase, false, plain);
        triggers = createTriggers(std::move((*alternatives)[0]), rule);
        auto second = createTriggers(std::move((*alternatives)[1]), rule);
        std::move(second.begin(), second.end(), std::back_inserter(triggers));
    } else {
        countUrlFilter(urlFilter, rule.isMatchCase, false, plain);
        triggers = createTriggers(std::move(urlFilter), rule);
    }
    std::vector<BlockerEntry> entries;
    entries.reserve(triggers.size());
    for (Trigger& trigger : triggers) {
        if (method) trigger.requestMethod = *method;
        // An exception cancels the entries that stand before it in the list, so it has no effect
        // on those after it and the order of rules matters.
        entries.push_back({std::move(trigger), {rule.isWhiteList ? "ignore-previous-rules" : "block", std::nullopt}});
    }
    return entries;
}

// Tries the match-all patterns first, then a rule with no expression, and checks what remains for
// support and cost. Regular expressions are checked after their escapes are resolved, since the
// resolved text is what gets written; other patterns are measured as the rule wrote them.
std::string BlockerEntryFactory::createUrlFilter(const NetworkRule& rule) const {
    if (isAnyUrlPattern(rule.urlRuleText)) return std::string(rule.isWebSocket ? kWebSocketFilter : SimpleRegex::kAnyText);
    if (!rule.urlRegExpSource) return std::string(SimpleRegex::kAnyText);
    std::string source = *rule.urlRegExpSource;
    if (rule.isRegexRule()) {
        auto resolved = SafariRegex::resolveEscapes(source);
        if (resolved.error) throw Error::unsupportedRegExp("Unsupported regexp rule: " + resolved.error->message);
        source = std::move(resolved.pattern);
        if (auto refusal = SafariRegex::isSupported(source))
            throw Error::unsupportedRegExp("Unsupported regexp rule: " + refusal->message);
        checkCost(PatternCost::regexRefusal(source));
    } else {
        checkCost(PatternCost::filterPatternRefusal(rule.urlRuleText));
    }
    // A source that may match anywhere is tied to web socket addresses: chat\.example becomes
    // ^wss?:\/\/.*chat\.example. One that starts with "^" or "ws" already fixes its own start and
    // stays as it is.
    if (rule.isWebSocket && !source.starts_with('^') && !source.starts_with("ws")) {
        return std::string(kWebSocketAnyFilter) + source;
    }
    return source;
}

// A true plain settles the matter without reading the filter. A false one does not mean costly:
// isPlain then decides.
void BlockerEntryFactory::countUrlFilter(const std::string& filter, bool caseSensitive, bool frame, bool plain) {
    if (!plain && !BlockerAutomatonBudget::isPlain(filter)) costly_.push_back({filter, caseSensitive, frame});
}

std::vector<BlockerEntryFactory::Trigger> BlockerEntryFactory::createTriggers(std::string urlFilter,
                                                                              NetworkRule& rule) {
    Trigger trigger;
    trigger.urlFilter = std::move(urlFilter);
    setResourceTypes(rule, trigger);
    setLoadContext(rule, trigger);
    if (rule.isCheckThirdParty)
        trigger.loadType = std::vector<std::string>{rule.isThirdParty ? "third-party" : "first-party"};
    if (rule.isMatchCase) trigger.caseSensitive = true;
    // Must follow setResourceTypes and setLoadContext, since it may clear the types they set, and
    // come before applyDomains, since it may add the permitted domain which that call turns into a
    // condition.
    applyExceptionDomain(rule, trigger);
    return applyDomains(rule, std::move(trigger));
}

void BlockerEntryFactory::setResourceTypes(const NetworkRule& rule, Trigger& trigger) {
    const ContentType permitted = rule.permittedContentType;
    const ContentType restricted = rule.restrictedContentType;
    // Everything permitted and nothing restricted needs no condition, so the trigger keeps no
    // resource types.
    if (permitted == ContentType::all && isEmpty(restricted)) return;
    // A restriction wins over a permission for the same type.
    auto wanted = [&](ContentType type) { return containsAll(permitted, type) && !containsAll(restricted, type); };

    const bool modern = version_.isSafari15orGreater();
    std::vector<std::string> types;
    // Up to three content types fall back to "raw", so it is added once at most.
    auto addRaw = [&] {
        if (std::find(types.begin(), types.end(), "raw") == types.end()) types.emplace_back("raw");
    };
    if (wanted(ContentType::image)) types.emplace_back("image");
    if (wanted(ContentType::stylesheet)) types.emplace_back("style-sheet");
    if (wanted(ContentType::script)) types.emplace_back("script");
    if (wanted(ContentType::media)) types.emplace_back("media");
    // Before Safari 15 these three share the one type "raw".
    auto addModernOrRaw = [&](ContentType type, const char* name) {
        if (!wanted(type)) return;
        if (modern)
            types.emplace_back(name);
        else
            addRaw();
    };
    addModernOrRaw(ContentType::xmlHttpRequest, "fetch");
    addModernOrRaw(ContentType::other, "other");
    addModernOrRaw(ContentType::websocket, "websocket");
    if (wanted(ContentType::font)) types.emplace_back("font");
    if (wanted(ContentType::ping) && version_.isSafari14orGreater()) types.emplace_back("ping");
    // Before Safari 15 a subdocument can only be named as a document. From 15 on, setLoadContext
    // tells frames apart instead.
    if (wanted(ContentType::document) || (!modern && wanted(ContentType::subdocument))) types.emplace_back("document");

    // A popup is a page load, so this replaces whatever types were gathered above.
    if (containsAll(rule.enabledOptions, Option::popup)) types = {"document"};
    // An empty list is left out altogether. A rule for subdocuments alone on Safari 15 ends up
    // here with no types, and its load context carries the condition.
    if (!types.empty()) trigger.resourceType = std::move(types);
}

// Gives one context at most: "child-frame" needs subdocuments permitted by name and not
// restricted, "top-frame" needs them restricted. Permitting all types does not count as naming
// them, or unrestricted rules would apply in child frames alone.
void BlockerEntryFactory::setLoadContext(const NetworkRule& rule, Trigger& trigger) {
    if (!version_.isSafari15orGreater()) return;
    std::vector<std::string> contexts;
    if (containsAll(rule.permittedContentType, ContentType::subdocument) &&
        !containsAll(rule.restrictedContentType, ContentType::subdocument) &&
        rule.permittedContentType != ContentType::all)
        contexts.emplace_back("child-frame");
    if (containsAll(rule.restrictedContentType, ContentType::subdocument)) contexts.emplace_back("top-frame");
    if (!contexts.empty()) trigger.loadContext = std::move(contexts);
}

// These exceptions name the page to be spared, not the requests made on it. So the domain moves
// from the url filter to the permitted domains, and the filter then matches any address. With
// example.com extracted, the trigger ends up with the condition "*example.com" and no resource
// types.
void BlockerEntryFactory::applyExceptionDomain(NetworkRule& rule, Trigger& trigger) const {
    if (!rule.isWhiteList) return;
    if (!(rule.isDocumentWhiteList || rule.isUrlBlock || rule.isCssExceptionRule || rule.isJsInject)) return;
    if (rule.isDocumentWhiteList) trigger.resourceType.reset();
    const auto extracted = NetworkRuleParser::extractDomain(rule.urlRuleText);
    // With no domain, or with a pattern that reaches into the path, the filter stays, as a domain
    // condition could not express it.
    if (extracted.domain.empty() || extracted.patternMatchesPath) return;
    auto& permitted = rule.permittedDomains;
    // The rule itself is changed, and this runs again for a second alternative or a further
    // method, so the check keeps the domain from being added twice.
    if (std::find(permitted.begin(), permitted.end(), extracted.domain) == permitted.end())
        permitted.emplace_back(extracted.domain);
    trigger.urlFilter = std::string(SimpleRegex::kAnyText);
    trigger.resourceType.reset();
}

// Gives one trigger in most cases, and two when permitted domains mix plain names with patterns.
// Before Safari 26 there are no frame-url conditions, so the older form takes over.
std::vector<BlockerEntryFactory::Trigger> BlockerEntryFactory::applyDomains(const Rule& rule, Trigger trigger) {
    const auto& permitted = rule.permittedDomains;
    const auto& restricted = rule.restrictedDomains;
    if (!permitted.empty() && !restricted.empty())
        throw Error::invalidDomains("Safari does not support both permitted and restricted domains");
    if (!version_.isSafari26orGreater()) return only(applyDomainsBeforeSafari26(rule, std::move(trigger)));
    if (permitted.empty() && restricted.empty()) return only(std::move(trigger));

    const bool isPermitted = !permitted.empty();
    const SplitDomains split = splitDomainPatterns(isPermitted ? permitted : restricted);

    // Exclusions of both kinds must share one trigger. Split in two, each would exclude only its
    // own domains: for ~example.com and ~site.*, the trigger that excludes site.* would still
    // apply on example.com. So the plain names are written as frame-url patterns too.
    if (!isPermitted && !split.plain.empty() && !split.patterns.empty()) {
        std::vector<std::string> frameUrls;
        for (const auto& domain : split.plain) {
            const std::string pattern = std::string(kFrameUrlStart) +
                                        replace(triggerDomain("", domain), ".", "\\.") + std::string(kFrameUrlEnd);
            checkFrameUrlPattern(pattern, domain);
            frameUrls.push_back(pattern);
        }
        auto patterns = frameUrlPatterns(split.patterns);
        std::move(patterns.begin(), patterns.end(), std::back_inserter(frameUrls));
        trigger.unlessFrameUrl = std::move(frameUrls);
        return only(std::move(trigger));
    }

    // For permitted domains two triggers work as "either", which is what the list means. Excluded
    // domains get here with one kind only, so they still make a single trigger.
    std::vector<Trigger> triggers;
    if (!split.plain.empty()) {
        std::vector<std::string> domains;
        domains.reserve(split.plain.size());
        // The leading "*" makes the condition cover subdomains as well.
        for (const auto& domain : split.plain) domains.push_back(triggerDomain("*", domain));
        // The trigger is copied only when a second one, for the patterns, follows.
        Trigger out = split.patterns.empty() ? std::move(trigger) : trigger;
        (isPermitted ? out.ifDomain : out.unlessDomain) = std::move(domains);
        triggers.push_back(std::move(out));
    }
    // Moving the trigger is fine here, because the branch above made a copy whenever patterns were
    // to follow.
    if (!split.patterns.empty()) {
        (isPermitted ? trigger.ifFrameUrl : trigger.unlessFrameUrl) = frameUrlPatterns(split.patterns);
        triggers.push_back(std::move(trigger));
    }
    return triggers;
}

// Writes one pattern for each domain, in order, and throws at the first that cannot be used, which
// fails the whole rule. Both kinds get the fixed start and end, so that the match covers the host
// and not some text further along the address.
std::vector<std::string> BlockerEntryFactory::frameUrlPatterns(const std::vector<std::string>& domains) {
    std::vector<std::string> out;
    out.reserve(domains.size());
    for (const auto& domain : domains) {
        if (isWildcardDomain(domain)) {
            // Drops the ".*" and escapes the dots that are left: "my.example.*" becomes
            // my\.example, and the wildcard end supplies the rest.
            const std::string base = replace(domain.substr(0, domain.size() - 2), ".", "\\.");
            std::string pattern = std::string(kFrameUrlStart) + base + std::string(kFrameUrlWildcardEnd);
            checkFrameUrlPattern(pattern, domain);
            out.push_back(std::move(pattern));
        } else if (isRegexDomain(domain)) {
            const auto inner = SimpleRegex::extractRegex(domain);
            if (!inner) throw Error::invalidDomains("Invalid regular expression in domain: " + domain);
            std::string expression = SimpleRegex::unescapeDomainRegex(*inner);
            // The fixed parts bring their own anchors, so the expression's are removed, and a
            // leading "^" is remembered as the choice of the start without subdomains.
            // ^ads[0-9]\.com$ is written as ads[0-9]\.com between kFrameUrlAnchoredStart and
            // kFrameUrlEnd.
            const bool anchored = expression.starts_with('^');
            if (anchored) expression.erase(0, 1);
            if (expression.ends_with('$')) expression.pop_back();
            // An expression of anchors alone, such as /^$/, has nothing left at this point.
            if (expression.empty()) throw Error::invalidDomains("Empty regular expression in domain");
            checkCost(PatternCost::regexRefusal(expression));
            std::string pattern =
                std::string(anchored ? kFrameUrlAnchoredStart : kFrameUrlStart) + expression + std::string(kFrameUrlEnd);
            checkFrameUrlPattern(pattern, domain);
            // Marked as a frame pattern, since WebKit matches those apart from url filters, and as
            // not case-sensitive.
            countUrlFilter(pattern, false, true);
            out.push_back(std::move(pattern));
        } else {
            throw Error::invalidDomains("Unsupported frame-url domain pattern: " + domain);
        }
    }
    return out;
}

// Never sets both conditions: applyDomains has refused rules with both lists, and
// addThirdPartyExclusion adds nothing when there are permitted domains.
BlockerEntryFactory::Trigger BlockerEntryFactory::applyDomainsBeforeSafari26(const Rule& rule, Trigger trigger) {
    std::vector<std::string> ifDomains = wildcardDomains(rule.permittedDomains);
    std::vector<std::string> unlessDomains = wildcardDomains(rule.restrictedDomains);
    addThirdPartyExclusion(rule, unlessDomains);
    if (!ifDomains.empty()) trigger.ifDomain = std::move(ifDomains);
    if (!unlessDomains.empty()) trigger.unlessDomain = std::move(unlessDomains);
    return trigger;
}

std::vector<std::string> BlockerEntryFactory::wildcardDomains(const std::vector<std::string>& domains) const {
    std::vector<std::string> out;
    out.reserve(domains.size());
    for (const auto& domain : domains) {
        // Cuts the last two characters and puts the dot back after the check: "example.*" gives
        // the base "*example.", which becomes "*example.com", "*example.net" and so on.
        if (!domain.empty() && domain.back() == '*') {
            const std::string base = triggerDomain("*", std::string_view(domain).substr(0, domain.size() - 2)) + ".";
            for (const auto& suffix : wildcardDomainSuffixes()) out.push_back(base + suffix);
        } else {
            out.push_back(triggerDomain("*", domain));
        }
    }
    return out;
}

// Before Safari 16.4 a third-party rule also excludes the pages of the domain it blocks: with
// example.com extracted from its pattern, it gets the exclusion "*example.com". A rule with
// permitted domains is passed over, as its trigger cannot carry an exclusion beside them.
void BlockerEntryFactory::addThirdPartyExclusion(const Rule& rule, std::vector<std::string>& unlessDomains) {
    if (version_.isSafari16_4orGreater()) return;
    const NetworkRule* network = rule.asNetwork();
    if (network == nullptr || !network->isThirdParty || !rule.permittedDomains.empty()) return;
    const auto extracted = NetworkRuleParser::extractDomain(network->urlRuleText);
    if (!extracted.domain.empty()) unlessDomains.push_back(triggerDomain("*", extracted.domain));
}

// Lets through plain hiding rules alone. Scripts, styles and extended selectors have no
// counterpart among the actions written here, which only hide elements.
void BlockerEntryFactory::checkCosmeticRule(const CosmeticRule& rule) const {
    if (rule.isScript || rule.isScriptlet || rule.isInjectCss || rule.isExtendedCss)
        throw Error::unsupportedRule("Cannot convert advanced rule: " + rule.ruleText());
    if (rule.isWhiteList) throw Error::unsupportedRule("Cannot convert cosmetic exception: " + rule.ruleText());
}

// Without a path the filter matches any address, and the domains alone limit the rule.
std::string BlockerEntryFactory::cosmeticUrlFilter(const CosmeticRule& rule) const {
    if (!rule.pathRegExpSource || !rule.pathModifier) return std::string(SimpleRegex::kAnyText);
    const std::string& source = *rule.pathRegExpSource;
    if (SimpleRegex::isRegexPattern(*rule.pathModifier)) {
        if (auto refusal = SafariRegex::isSupported(source))
            throw Error::unsupportedRegExp("Unsupported regexp in $path: " + refusal->message);
    }
    // The "^" is dropped because kPathStart has its own: ^\/shop becomes
    // ^(https?:\/\/)([^\/]+)\/shop. A source that is not anchored may match anywhere in the
    // address.
    if (source.starts_with('^')) return std::string(kPathStart) + source.substr(1);
    return std::string(SimpleRegex::kAnyText) + source;
}

std::vector<BlockerEntry> BlockerEntryFactory::convertCosmeticRule(const CosmeticRule& rule) {
    checkCosmeticRule(rule);
    Trigger trigger;
    trigger.urlFilter = cosmeticUrlFilter(rule);
    // The cost is measured on the path as written, while the filter noted for the automata is the
    // finished one. With no path the filter is the fixed match-all text, which needs neither.
    if (rule.pathModifier) {
        checkWrittenPatternCost(*rule.pathModifier);
        countUrlFilter(*trigger.urlFilter, false, false);
    }
    std::vector<BlockerEntry> entries;
    for (Trigger& t : applyDomains(rule, std::move(trigger))) entries.push_back({std::move(t), {"css-display-none", rule.content}});
    return entries;
}

// One trigger cannot hold both a permitted and an excluded domain condition, so each permitted
// domain becomes the url filter of its own entry and the excluded ones go into unless-domain.
// Permitting example.com without ads.example.com gives a filter made from "||example.com^" with
// the exclusion "*ads.example.com".
std::vector<BlockerEntry> BlockerEntryFactory::convertCosmeticRuleWithMixedDomains(const CosmeticRule& rule) {
    if (!version_.isSafari16_4orGreater())
        throw Error::invalidDomains("Mixed permitted/restricted domains aren't supported");
    // The url filter is already taken by the permitted domain, which leaves no place for a path.
    if (rule.pathModifier) throw Error::invalidDomains("Mixing permitted/restricted domains with $path is not supported");
    checkCosmeticRule(rule);
    // A regular-expression domain has no place in a url filter or an unless-domain.
    for (const auto* list : {&rule.permittedDomains, &rule.restrictedDomains})
        for (const auto& domain : *list)
            if (isRegexDomain(domain))
                throw Error::invalidDomains("Regular expression domains cannot be mixed with other domains: " + domain);
    // Built once and copied into every entry, since each must carry all the exclusions. Wildcards
    // among them are spelled out by suffix here, whatever the Safari version.
    const std::vector<std::string> unlessDomains = wildcardDomains(rule.restrictedDomains);
    std::vector<BlockerEntry> entries;
    entries.reserve(rule.permittedDomains.size());
    for (const auto& domain : rule.permittedDomains) {
        Trigger trigger;
        trigger.urlFilter = SimpleRegex::createRegexText("||" + domain + "^");
        trigger.unlessDomain = unlessDomains;
        entries.push_back({std::move(trigger), {"css-display-none", rule.content}});
    }
    return entries;
}

}  // namespace tessiva::converter
