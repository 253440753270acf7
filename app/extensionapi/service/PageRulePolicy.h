#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::app::extensionapi {

// Rules that come from a page (the element picker) join the user's trusted rules, which
// run on every site. Only what the picker makes is taken: one line that hides elements
// ("[domains]##selector") or blocks requests by address, with the ordinary modifiers.
// Scriptlets, scripts, CSS injection, HTML filtering, exceptions, several lines and
// rules that would match every address are refused.
//
// Nothing when the rule may be added; otherwise why not.
std::optional<std::string> pageRuleRefusal(std::string_view rule);

// The text with control characters and line separators written as "\xNN", for a log line.
std::string escapedForLog(std::string_view text);

}  // namespace tessiva::app::extensionapi
