/*
 * Judges a rule in two passes: the line is first turned into the converter's own syntax, and each
 * text that results is then checked on its own. A network rule is judged by its option names, a
 * script rule by whether it calls a scriptlet and by that scriptlet's name, and other cosmetic
 * rules pass.
 */
#include "app/pipeline/conversion/UntrustedRules.h"

#include <array>
#include <string>

#include "converter/CosmeticRule.h"
#include "converter/NetworkRuleParser.h"
#include "converter/RuleConverter.h"
#include "converter/RuleFactory.h"
#include "converter/ScriptletParser.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::app {
namespace {

using converter::CosmeticRuleMarker;

constexpr std::array<std::string_view, 4> kTrustedOnlyModifiers{"hls", "removeheader", "removeparam", "replace"};
constexpr std::string_view kTrustedOnlyScriptletPrefix = "trusted-";

bool hasTrustedOnlyModifier(std::string_view ruleText) {
    converter::NetworkRuleParser::BasicRuleParts parts;
    try {
        parts = converter::NetworkRuleParser::parseRuleText(ruleText);
    } catch (const converter::SyntaxError&) {
        return false;  // the converter refuses it as well
    }
    if (!parts.options) return false;
    for (const std::string& option : converter::split(*parts.options, ',', '\\')) {
        // Without an equals sign find gives npos, which substr clamps to the whole option, so a
        // bare removeparam is caught too. For ~removeparam=x the name is cut to ~removeparam, then
        // the tilde goes and the exact comparison matches.
        std::string_view name = std::string_view(option).substr(0, option.find('='));
        name = converter::trimWhitespace(name);
        if (name.starts_with('~')) name.remove_prefix(1);
        for (auto modifier : kTrustedOnlyModifiers) {
            if (name == modifier) return true;
        }
    }
    return false;
}

// One rule in the converter's own syntax.
bool isAllowedRewritten(std::string_view text) {
    if (text.empty() || converter::RuleFactory::isComment(text)) return true;
    const auto location = converter::findCosmeticRuleMarker(text);
    if (!location.marker) return !hasTrustedOnlyModifier(text);
    if (*location.marker != CosmeticRuleMarker::javascript) return true;
    const auto content = text.substr(static_cast<size_t>(location.index) +
                                     converter::markerText(CosmeticRuleMarker::javascript).size());
    if (!converter::ScriptletParser::isScriptlet(content)) return false;  // a script of the filter's own
    // scriptletName takes the whole rule text, unlike isScriptlet, which gets only what follows
    // the marker.
    const auto name = converter::ScriptletParser::scriptletName(text);
    // A scriptlet call whose name cannot be read cannot be judged: refused.
    return name && !name->starts_with(kTrustedOnlyScriptletPrefix);
}

}  // namespace

bool isAllowedInUntrustedFilter(std::string_view ruleText) {
    const auto trimmed = converter::trimWhitespace(ruleText);
    if (trimmed.empty() || converter::RuleFactory::isComment(trimmed)) return true;
    std::vector<std::optional<std::string>> rewritten;
    try {
        rewritten = converter::RuleConverter::convertRule(trimmed);
    } catch (const converter::SyntaxError&) {
        return true;  // the converter refuses it, and says why
    }
    for (const auto& text : rewritten) {
        // An entry without a value is skipped, so a line that yields no text at all is allowed.
        if (text && !isAllowedRewritten(*text)) return false;
    }
    return true;
}

}  // namespace tessiva::app
