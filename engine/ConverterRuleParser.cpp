/*
 * Translates the converter's rule objects into the engine's own plain structures. Lines go through
 * the converter's factory and its exception filter, then the common fields are copied and a
 * fieldsOf overload fills in the part specific to network or cosmetic rules. Scriptlet text takes
 * a separate path through the converter's scriptlet parser. An adapter works the other way and
 * lets the converter query the engine's suffix list.
 */
#include "engine/ConverterRuleParser.h"

#include "converter/RuleFactory.h"
#include "converter/ScriptletParser.h"
#include "engine/PublicSuffixList.h"

namespace tessiva::engine {

namespace {

using converter::NetworkRule;

// Options are asked of the converter one at a time and become separate booleans, so an option the
// engine newly needs has to be added here as well as to ParsedNetworkRule.
ParsedNetworkRule fieldsOf(const NetworkRule& rule) {
    ParsedNetworkRule out;
    out.isBadfilter = rule.isBadfilter;
    out.requestMethods = rule.requestMethods;
    out.urlRuleText = rule.urlRuleText;
    out.urlRegExpSource = rule.urlRegExpSource;
    out.isCheckThirdParty = rule.isCheckThirdParty;
    out.isThirdParty = rule.isThirdParty;
    out.elemhide = rule.isOptionEnabled(NetworkRule::Option::elemhide);
    out.generichide = rule.isOptionEnabled(NetworkRule::Option::generichide);
    out.specifichide = rule.isOptionEnabled(NetworkRule::Option::specifichide);
    out.jsinject = rule.isOptionEnabled(NetworkRule::Option::jsinject);
    out.document = rule.isOptionEnabled(NetworkRule::Option::document);
    out.contentTypeIsSubdocument = rule.isContentType(NetworkRule::ContentType::subdocument);
    out.restrictsSubdocument = rule.hasRestrictedContentType(NetworkRule::ContentType::subdocument);
    return out;
}

ParsedCosmeticRule fieldsOf(const converter::CosmeticRule& rule) {
    ParsedCosmeticRule out;
    out.isElemhide = rule.isElemhide;
    out.isInjectCss = rule.isInjectCss;
    out.isExtendedCss = rule.isExtendedCss;
    out.isScript = rule.isScript;
    out.isScriptlet = rule.isScriptlet;
    out.content = rule.content;
    out.pathRegExpSource = rule.pathRegExpSource;
    return out;
}

class EngineSuffixLookup final : public converter::PublicSuffixLookup {
public:
    std::optional<converter::PublicSuffix> parsePublicSuffix(std::string_view host) const override {
        // The two sides have distinct result types, so the suffix and its ICANN flag are carried
        // over by hand.
        auto found = PublicSuffixList::parsePublicSuffix(host);
        if (!found) return std::nullopt;
        return converter::PublicSuffix{std::move(found->suffix), found->icann};
    }
};

}  // namespace

std::vector<ParsedRule> ConverterRuleParser::parseRules(const std::vector<std::string>& lines) const {
    // Filtering sees the whole batch at once and may drop rules, so a position in the result must
    // not be taken as a position in lines. The same version goes to both steps.
    auto rules = converter::RuleFactory::filterOutExceptions(
        converter::RuleFactory::createRules(std::span<const std::string>(lines), version_), version_);
    std::vector<ParsedRule> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        ParsedRule parsed;
        parsed.ruleText = rule->ruleText();
        parsed.isWhiteList = rule->isWhiteList;
        parsed.isImportant = rule->isImportant;
        parsed.permittedDomains = rule->permittedDomains;
        parsed.restrictedDomains = rule->restrictedDomains;
        // The concrete type decides which details are copied; a rule of neither type keeps the
        // default kind.
        if (const auto* network = dynamic_cast<const NetworkRule*>(rule.get())) {
            parsed.kind = fieldsOf(*network);
        } else if (const auto* cosmetic = dynamic_cast<const converter::CosmeticRule*>(rule.get())) {
            parsed.kind = fieldsOf(*cosmetic);
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

std::optional<Scriptlet> ConverterRuleParser::parseScriptlet(std::string_view content) const {
    try {
        auto parsed = converter::ScriptletParser::parse(content);
        return Scriptlet{std::move(parsed.name), std::move(parsed.args)};
    } catch (const std::exception&) {
        // Content the scriptlet parser rejects by throwing becomes an empty result, so callers
        // test the optional instead of catching.
        return std::nullopt;
    }
}

std::shared_ptr<const converter::PublicSuffixLookup> enginePublicSuffixLookup() {
    // Built on first use, with initialisation that is thread-safe in C++, and then shared by all
    // callers. The object holds no state of its own.
    static const auto lookup = std::make_shared<const EngineSuffixLookup>();
    return lookup;
}

}  // namespace tessiva::engine
