#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::ScriptletParser {

inline constexpr std::string_view SCRIPTLET_MASK = "//scriptlet(";

struct Scriptlet {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Scriptlet&) const = default;
};

bool isScriptlet(std::string_view cosmeticRuleContent);

// «//scriptlet('name', 'arg', …)» to the name and its arguments; throws
// SyntaxError::invalidRule.
Scriptlet parse(std::string_view cosmeticRuleContent);

// The scriptlet's own name: without the "ubo-" or "abp-" that converted foreign
// rules carry (trust decisions are made on this name).
std::string_view canonicalName(std::string_view name);

// For a rule text in this converter's syntax (after foreign-syntax rewriting): the
// canonical name of the scriptlet it calls, or nothing when it is not a scriptlet rule
// or its arguments do not parse.
std::optional<std::string> scriptletName(std::string_view ruleText);

}  // namespace tessiva::converter::ScriptletParser
