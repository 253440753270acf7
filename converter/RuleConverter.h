#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::RuleConverter {

// Rewrites other blockers' forms into this converter's own syntax: «##+js(…)»
// scriptlets, "#$#" snippets, ":style(…)" element hiding and "denyallow=" network
// rules. Every other text comes back alone and unchanged. An absent entry means the
// line yields no rule. Never fails.
std::vector<std::optional<std::string>> convertRule(std::string_view ruleText);

// The steps, exposed for tests.
std::optional<std::string> convertJsScriptletRule(std::string_view ruleText);
std::vector<std::optional<std::string>> convertSnippetRule(std::string_view ruleText, std::string_view marker,
                                                           std::size_t markerIndex);
std::optional<std::string> convertStyleRule(std::string_view ruleText);
std::optional<std::vector<std::string>> convertDenyallowRule(std::string_view ruleText);
std::string quoteScriptletArgument(std::string_view argument);

}  // namespace tessiva::converter::RuleConverter
