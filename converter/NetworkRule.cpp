/*
 * Turns the text of one address rule into the fields that describe what it matches. The parser
 * splits off pattern and options, each option is applied through a fixed modifier table, and the
 * pattern becomes a regular expression source. Summary flags and validation come last because they
 * read the finished option, type and domain sets. An unknown modifier travels back as a returned
 * name, while other faults are thrown as SyntaxError. A badfilter rule is later compared with
 * other rules field by field.
 */
#include "converter/NetworkRule.h"

#include <array>
#include <unordered_map>

#include "converter/DenyallowRule.h"
#include "converter/NetworkRuleParser.h"
#include "converter/SimpleRegex.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {

using ContentType = NetworkRule::ContentType;
using Option = NetworkRule::Option;

enum class Effect {
    all, thirdParty, firstParty, matchCase, notMatchCase, important, badfilter, option, domain, method,
    permitted, restricted, websocket, notWebsocket, ping, notPing,
};

// The option, permitted and restricted effects read their operand from here; the websocket and
// ping effects name their type in the switch of loadOption.
struct Modifier {
    Effect effect;
    ContentType type = ContentType::none;
    Option option = Option::none;
};

// Built once, on the first call. The keys are views of string literals, so they outlive the table.
// Lookup is exact: "Script" is not found, and a negated form exists only where it is listed, so
// "~popup" is unknown.
const std::unordered_map<std::string_view, Modifier>& modifierTable() {
    static const auto table = [] {
        std::unordered_map<std::string_view, Modifier> t;
        t["all"] = {Effect::all};
        for (auto name : {"third-party", "3p", "~first-party", "~1p"}) t[name] = {Effect::thirdParty};
        for (auto name : {"first-party", "1p", "~third-party", "~3p"}) t[name] = {Effect::firstParty};
        t["match-case"] = {Effect::matchCase};
        t["~match-case"] = {Effect::notMatchCase};
        t["important"] = {Effect::important};
        t["badfilter"] = {Effect::badfilter};
        t["popup"] = {Effect::option, ContentType::none, Option::popup};
        t["domain"] = t["from"] = {Effect::domain};
        t["method"] = {Effect::method};
        t["elemhide"] = t["ehide"] = {Effect::option, ContentType::none, Option::elemhide};
        t["generichide"] = t["ghide"] = {Effect::option, ContentType::none, Option::generichide};
        t["genericblock"] = {Effect::option, ContentType::none, Option::genericblock};
        t["specifichide"] = t["shide"] = {Effect::option, ContentType::none, Option::specifichide};
        t["jsinject"] = {Effect::option, ContentType::none, Option::jsinject};
        t["urlblock"] = {Effect::option, ContentType::none, Option::urlblock};
        t["content"] = {Effect::option, ContentType::none, Option::content};
        t["document"] = t["doc"] = {Effect::option, ContentType::none, Option::document};
        const std::pair<const char*, ContentType> types[] = {
            {"script", ContentType::script},           {"stylesheet", ContentType::stylesheet},
            {"css", ContentType::stylesheet},          {"subdocument", ContentType::subdocument},
            {"frame", ContentType::subdocument},       {"image", ContentType::image},
            {"xmlhttprequest", ContentType::xmlHttpRequest}, {"xhr", ContentType::xmlHttpRequest},
            {"media", ContentType::media},             {"font", ContentType::font},
            {"other", ContentType::other},
        };
        const std::pair<const char*, ContentType> negatedTypes[] = {
            {"~script", ContentType::script},           {"~stylesheet", ContentType::stylesheet},
            {"~css", ContentType::stylesheet},          {"~subdocument", ContentType::subdocument},
            {"~frame", ContentType::subdocument},       {"~image", ContentType::image},
            {"~xmlhttprequest", ContentType::xmlHttpRequest}, {"~xhr", ContentType::xmlHttpRequest},
            {"~media", ContentType::media},             {"~font", ContentType::font},
            {"~other", ContentType::other},
        };
        for (const auto& [name, type] : types) t[name] = {Effect::permitted, type};
        for (const auto& [name, type] : negatedTypes) t[name] = {Effect::restricted, type};
        t["websocket"] = {Effect::websocket, ContentType::websocket};
        t["~websocket"] = {Effect::notWebsocket, ContentType::websocket};
        t["ping"] = {Effect::ping, ContentType::ping};
        t["~ping"] = {Effect::notPing, ContentType::ping};
        return t;
    }();
    return table;
}

// Expects lower case; setRequestMethods lowers the name before asking.
bool isAllowedMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 9> kMethods{"get",  "head",   "options", "trace",  "put",
                                                              "delete", "post", "patch",   "connect"};
    for (auto m : kMethods)
        if (m == method) return true;
    return false;
}

}  // namespace

NetworkRule::NetworkRule(std::string text, SafariVersion version) : Rule(Kind::network, std::move(text)) {
    std::optional<SyntaxError> failure;
    parseText(version, failure);
    if (failure) throw std::move(*failure);
}

// `failure` is written only for an unknown modifier and is not cleared on success, so it should
// come in empty.
NetworkRule::NetworkRule(std::string text, SafariVersion version, std::optional<SyntaxError>& failure)
    : Rule(Kind::network, std::move(text)) {
    parseText(version, failure);
}

void NetworkRule::parseText(SafariVersion version, std::optional<SyntaxError>& failure) {
    const auto parts = NetworkRuleParser::parseRuleText(ruleText());
    isWhiteList = parts.whitelist;
    if (parts.options && !parts.options->empty()) {
        // Returning here leaves the pattern empty and the summary flags false, although modifiers
        // ahead of the unknown one have already taken effect.
        if (auto unknown = loadOptions(*parts.options, version)) {
            failure = SyntaxError::invalidModifier("Unsupported modifier: " + *unknown);
            return;
        }
    }
    urlRuleText.assign(parts.pattern);

    if (auto regex = SimpleRegex::extractRegex(urlRuleText)) {
        urlRegExpSource.emplace(*regex);
    } else {
        // The host is encoded before the expression is made from it, so the expression holds the
        // IDNA form. A regex rule is kept as written. An empty pattern leaves urlRegExpSource
        // absent, which validateRule tells apart from a present but empty source.
        NetworkRuleParser::encodeDomainInPlace(urlRuleText);
        if (!urlRuleText.empty()) urlRegExpSource = SimpleRegex::createRegexText(urlRuleText);
    }

    // Here `document` may stand among other options, whereas the three flags below compare the
    // whole set. "elemhide" alone (1) sets isCssExceptionRule, but "elemhide,generichide" (3)
    // equals neither value and does not.
    isDocumentWhiteList = isWhiteList && containsAll(enabledOptions, Option::document);
    isUrlBlock = enabledOptions == Option::urlblock || enabledOptions == Option::genericblock;
    isCssExceptionRule = enabledOptions == Option::elemhide || enabledOptions == Option::generichide;
    isJsInject = enabledOptions == Option::jsinject;

    validateRule(version);
}

bool NetworkRule::isRegexRule() const { return SimpleRegex::isRegexPattern(urlRuleText); }

// A restriction wins over a permission. "$~image" leaves the permitted set at its default 2047 and
// puts 1 in the restricted set, so image answers false and script still answers true.
bool NetworkRule::hasContentType(ContentType contentType) const {
    return containsAll(permittedContentType, contentType) && !containsAll(restrictedContentType, contentType);
}

bool NetworkRule::hasRestrictedContentType(ContentType contentType) const {
    return containsAll(restrictedContentType, contentType);
}

bool NetworkRule::isOptionEnabled(Option option) const { return containsAll(enabledOptions, option); }

// The cheap comparisons run first, and the denied hosts are worked out from the written lines only
// when at least one of the two rules was rewritten.
bool NetworkRule::negatesBadfilter(const NetworkRule& rule) const {
    if (isWhiteList != rule.isWhiteList) return false;
    if (urlRuleText != rule.urlRuleText) return false;
    if (permittedContentType != rule.permittedContentType) return false;
    if (restrictedContentType != rule.restrictedContentType) return false;
    if (enabledOptions != rule.enabledOptions) return false;
    if (disabledOptions != rule.disabledOptions) return false;
    if (restrictedDomains != rule.restrictedDomains) return false;
    if (!sharesPermittedDomains(rule)) return false;
    // Rules rewritten from a «denyallow=» line are cancelled only by the rules of a
    // badfilter line with the same hosts, and cancel no rule written without it.
    if (!isRewritten() && !rule.isRewritten()) return true;
    return DenyallowRule::deniedHosts(writtenLine()) == DenyallowRule::deniedHosts(rule.writtenLine());
}

// One common domain is enough: a.com|b.com matches b.com|c.com. If just one side has no domains
// the answer is false, since an unrestricted rule is not the same as a restricted one.
bool NetworkRule::sharesPermittedDomains(const NetworkRule& rule) const {
    if (permittedDomains.empty()) return rule.permittedDomains.empty();
    for (const auto& domain : permittedDomains)
        for (const auto& other : rule.permittedDomains)
            if (domain == other) return true;
    return false;
}

std::optional<std::string> NetworkRule::loadOptions(std::string_view options, SafariVersion version) {
    for (const std::string& piece : split(options, ',', '\\')) {
        std::string_view option = piece;
        // Only the first "=" separates, so a value may contain more of them. Without one, eq is
        // npos and the name is the whole piece.
        const std::size_t eq = option.find('=');
        const std::string_view name = option.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
        if (!loadOption(name, value, version)) return std::string(name);
    }
    // Done after all the options are read, so their order does not matter. "$image,popup" ends as
    // document alone; "$popup,subdocument" keeps subdocument because that is then the exact
    // permitted set.
    if (containsAny(enabledOptions, Option::documentLevel) && permittedContentType != ContentType::subdocument)
        permittedContentType = ContentType::document;
    return std::nullopt;
}

bool NetworkRule::loadOption(std::string_view name, std::string_view value, SafariVersion version) {
    // A name made of underscores alone is accepted as filler and changes nothing; it returns
    // before the value check, so a value on it is ignored too.
    if (!name.empty() && name.find_first_not_of('_') == std::string_view::npos) return true;

    const auto& table = modifierTable();
    const auto found = table.find(name);
    if (found == table.end()) return false;
    const Modifier& modifier = found->second;

    // The first named type replaces the default "all", and later ones are added: "$image,script"
    // goes from 2047 to 1 to 5. Without the test for "all", named types would vanish into the full
    // set.
    auto permit = [&](ContentType type) {
        permittedContentType = permittedContentType == ContentType::all ? type : (permittedContentType | type);
    };
    switch (modifier.effect) {
        case Effect::all: break;
        // Third-party and first-party write the same two fields, so the last one in the list
        // decides.
        case Effect::thirdParty: isCheckThirdParty = true; isThirdParty = true; break;
        case Effect::firstParty: isCheckThirdParty = true; isThirdParty = false; break;
        case Effect::matchCase: isMatchCase = true; break;
        case Effect::notMatchCase: isMatchCase = false; break;
        case Effect::important: isImportant = true; break;
        case Effect::badfilter: isBadfilter = true; break;
        case Effect::option: enabledOptions = enabledOptions | modifier.option; break;
        case Effect::domain:
            if (value.empty()) throw SyntaxError::invalidModifier("$domain cannot be empty");
            setDomains(value, '|', version);
            break;
        case Effect::method: setRequestMethods(value); break;
        case Effect::permitted: permit(modifier.type); break;
        case Effect::restricted: restrictedContentType = restrictedContentType | modifier.type; break;
        case Effect::websocket: isWebSocket = true; permit(ContentType::websocket); break;
        case Effect::notWebsocket: restrictedContentType = restrictedContentType | ContentType::websocket; break;
        case Effect::ping:
            // On older versions ping is a known modifier that is refused, hence a throw and not
            // the "unknown" answer that loadOptions passes on.
            if (!version.isSafari14orGreater()) throw SyntaxError::invalidModifier("$ping is not supported");
            permit(ContentType::ping);
            break;
        case Effect::notPing:
            if (!version.isSafari14orGreater()) throw SyntaxError::invalidModifier("$~ping is not supported");
            restrictedContentType = restrictedContentType | ContentType::ping;
            break;
    }
    // "script=1" is refused here, while "script=" passes because its value is empty. The effect is
    // already applied by now, but the throw ends construction, so no half-loaded rule remains.
    if (!value.empty() && modifier.effect != Effect::domain && modifier.effect != Effect::method)
        throw SyntaxError::invalidModifier("Modifier " + std::string(name) + " must not have a value");
    return true;
}

// Names are trimmed, lowered and kept once each in order of first appearance: "GET|post|get" gives
// get, post. An empty or negated name refuses the whole rule.
void NetworkRule::setRequestMethods(std::string_view value) {
    if (value.empty()) throw SyntaxError::invalidModifier("$method cannot be empty");
    for (const std::string& piece : split(value, '|', '\\')) {
        const std::string_view method = trimWhitespace(piece);
        if (method.empty()) throw SyntaxError::invalidModifier("$method contains an empty method name");
        if (method.front() == '~')
            throw SyntaxError::invalidModifier("$method does not support negating values: " + std::string(method));
        std::string lower = asciiLowercase(method);
        if (!isAllowedMethod(lower)) throw SyntaxError::invalidModifier("Unsupported $method value: " + std::string(method));
        bool present = false;
        for (const auto& m : requestMethods) present = present || m == lower;
        if (!present) requestMethods.push_back(std::move(lower));
    }
}

void NetworkRule::validateRule(SafariVersion version) const {
    // The length is that of the pattern after host encoding, without "@@" and options. "ad" alone
    // is refused, but "ad$domain=a.com" passes because a permitted domain narrows it.
    if (urlRuleText.size() < 3 && permittedDomains.empty())
        throw SyntaxError::invalidPattern(
            "The rule is too wide, add domain restriction or make the pattern more specific");
    if (urlRegExpSource && urlRegExpSource->empty())
        throw SyntaxError::invalidPattern("Empty regular expression for URL");
    // whitelistOnly is 127, which leaves out document (128) and popup (256), so blocking rules may
    // carry those two.
    if (!isWhiteList && containsAny(enabledOptions, Option::whitelistOnly))
        throw SyntaxError::invalidModifier("Blocking rule cannot use whitelist-only modifiers");
    // Below Safari 15, "||example.org^$subdocument" throws, while adding third-party or a
    // permitted domain lets it pass. The full set also contains the subdocument bit, so it is
    // exempted explicitly; otherwise blocking rules that name no type would be caught as well.
    if (!version.isSafari15orGreater() && !isWhiteList && containsAll(permittedContentType, ContentType::subdocument) &&
        permittedContentType != ContentType::all && !containsAll(restrictedContentType, ContentType::subdocument) &&
        !isThirdParty && permittedDomains.empty())
        throw SyntaxError::invalidRule(
            "$subdocument blocking rules are allowed only along with third-party or if-domain modifiers");
}

}  // namespace tessiva::converter
