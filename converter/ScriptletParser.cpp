/*
 * Takes apart the text of a scriptlet call into a name and its arguments, and finds the name
 * directly from a whole rule. parse throws SyntaxError on bad input, while scriptletName locates
 * the rule's marker, hands the rest to parse and turns that error into an empty result.
 */
#include "converter/ScriptletParser.h"

#include "converter/CosmeticRule.h"
#include "converter/ScriptletCalls.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::ScriptletParser {

bool isScriptlet(std::string_view content) { return content.starts_with(SCRIPTLET_MASK); }

Scriptlet parse(std::string_view content) {
    if (!isScriptlet(content)) throw SyntaxError::invalidRule("Invalid scriptlet");
    // The prefix alone leaves no argument text to cut.
    if (content.size() <= SCRIPTLET_MASK.size()) throw SyntaxError::invalidRule("Invalid scriptlet params");
    // The last byte is taken to be the closing parenthesis.
    const std::string_view argumentText = content.substr(SCRIPTLET_MASK.size(), content.size() - SCRIPTLET_MASK.size() - 1);
    std::vector<std::string> args = ScriptletCalls::quotedArguments(argumentText);
    if (args.empty() || args.front().empty()) throw SyntaxError::invalidRule("Invalid scriptlet params");
    Scriptlet result;
    result.name = std::move(args.front());
    // The first argument is the name, checked above to be present and not empty; the others move
    // over in order.
    result.args.assign(std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
    return result;
}

std::string_view canonicalName(std::string_view name) {
    // One prefix at most is cut, and both are four bytes long: «ubo-abp-x» becomes «abp-x».
    if (name.starts_with("ubo-") || name.starts_with("abp-")) name.remove_prefix(4);
    return name;
}

std::optional<std::string> scriptletName(std::string_view ruleText) {
    const MarkerLocation found = findCosmeticRuleMarker(ruleText);
    // A rule without a marker leaves the optional empty, which differs from both values, so it
    // returns here before the marker is dereferenced.
    if (found.marker != CosmeticRuleMarker::javascript && found.marker != CosmeticRuleMarker::javascriptException)
        return std::nullopt;
    const std::string_view content = ruleText.substr(static_cast<std::size_t>(found.index) + markerText(*found.marker).size());
    if (!isScriptlet(content)) return std::nullopt;
    try {
        // The name is copied into a new string because canonicalName returns a view into the
        // temporary that parse made.
        return std::string(canonicalName(parse(content).name));
    } catch (const SyntaxError&) {
        return std::nullopt;
    }
}

}  // namespace tessiva::converter::ScriptletParser
