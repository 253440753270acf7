#include "converter/ScriptletParser.h"

#include "converter/CosmeticRule.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::ScriptletParser {

namespace {

std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::string buffer;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == ',' || c == ' ') {
            ++i;
            continue;
        }
        if (c != '\'' && c != '"') throw SyntaxError::invalidRule("Invalid arguments string");
        const char quote = c;
        ++i;
        if (i >= n) throw SyntaxError::invalidRule("Unmatched quotes in scriptlet arguments");
        buffer.clear();
        bool closed = false;
        while (i < n) {
            const char b = text[i];
            if (b == quote) {
                if (isValidUTF8(buffer)) args.push_back(buffer);
                ++i;
                closed = true;
                break;
            }
            if (b == '\\') {
                if (i + 1 >= n) throw SyntaxError::invalidRule("Invalid escape sequence in matching arguments");
                const char next = text[i + 1];
                if (next != quote && next != '\\') buffer += '\\';
                buffer += next;
                i += 2;
            } else {
                buffer += b;
                ++i;
            }
        }
        if (!closed) throw SyntaxError::invalidRule("Unmatched quotes in scriptlet arguments");
    }
    return args;
}

}  // namespace

bool isScriptlet(std::string_view content) { return content.starts_with(SCRIPTLET_MASK); }

Scriptlet parse(std::string_view content) {
    if (!isScriptlet(content)) throw SyntaxError::invalidRule("Invalid scriptlet");
    // The prefix alone leaves no argument text to cut.
    if (content.size() <= SCRIPTLET_MASK.size()) throw SyntaxError::invalidRule("Invalid scriptlet params");
    // The last byte is taken to be the closing parenthesis.
    const std::string_view argumentText = content.substr(SCRIPTLET_MASK.size(), content.size() - SCRIPTLET_MASK.size() - 1);
    std::vector<std::string> args = splitArguments(argumentText);
    if (args.empty() || args.front().empty()) throw SyntaxError::invalidRule("Invalid scriptlet params");
    Scriptlet result;
    result.name = std::move(args.front());
    result.args.assign(std::make_move_iterator(args.begin() + 1), std::make_move_iterator(args.end()));
    return result;
}

std::string_view canonicalName(std::string_view name) {
    if (name.starts_with("ubo-") || name.starts_with("abp-")) name.remove_prefix(4);
    return name;
}

std::optional<std::string> scriptletName(std::string_view ruleText) {
    const MarkerLocation found = findCosmeticRuleMarker(ruleText);
    if (found.marker != CosmeticRuleMarker::javascript && found.marker != CosmeticRuleMarker::javascriptException)
        return std::nullopt;
    const std::string_view content = ruleText.substr(static_cast<std::size_t>(found.index) + markerText(*found.marker).size());
    if (!isScriptlet(content)) return std::nullopt;
    try {
        return std::string(canonicalName(parse(content).name));
    } catch (const SyntaxError&) {
        return std::nullopt;
    }
}

}  // namespace tessiva::converter::ScriptletParser
