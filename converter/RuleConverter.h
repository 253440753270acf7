#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::RuleConverter {

// Rewrites other blockers' forms into this converter's own syntax: «##+js(…)»
// scriptlets, "#$#" snippets, ":style(…)" element hiding and "denyallow=" network
// rules. Every other text comes back alone and unchanged. An absent entry means the
// line yields no rule. Throws SyntaxError::invalidRule for a line that can mean nothing
// the converter could write (an unclosed quote in a snippet…).
std::vector<std::optional<std::string>> convertRule(std::string_view ruleText);

// The steps, exposed for tests.
std::optional<std::string> convertJsScriptletRule(std::string_view ruleText);
std::vector<std::optional<std::string>> convertSnippetRule(std::string_view ruleText, std::string_view marker,
                                                           std::size_t markerIndex);
std::optional<std::string> convertStyleRule(std::string_view ruleText);
// A value as one argument of «//scriptlet(…)», which the scriptlet parser reads back as it is.
std::string encodeScriptletArgument(std::string_view value);
// A «+js(…)» argument as written: the quotes around it (', " or `) go, then it is encoded.
std::string quoteScriptletArgument(std::string_view argument);

}  // namespace tessiva::converter::RuleConverter
