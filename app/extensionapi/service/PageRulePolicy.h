#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::app::extensionapi {

// Rules that come from a page (the element picker) join the user's trusted rules, which
// run on every site. Only what the picker makes is taken: one line that hides elements
// on named sites ("domain##selector") or blocks requests to a named host ("||host^",
// "|https://host/"), with the ordinary modifiers. Scriptlets, scripts, CSS injection,
// HTML filtering, exceptions, several lines, hiding on every site and patterns that
// name no host are refused, so one page cannot blank or block the whole web.
//
// `pageHost` is the host of the page that asked, when known (in any case, in Unicode or
// with the root's dot: it is compared in its normalised form): the rule may then reach
// only that page's site. Element hiding must name the host or its parents down to its
// registrable domain (never a public suffix), and blocking must be limited to the same
// sites by "domain=".
//
// Nothing when the rule may be added; otherwise why not.
std::optional<std::string> pageRuleRefusal(std::string_view rule, std::optional<std::string_view> pageHost = {});

// The text with control characters and line separators written as "\xNN", for a log line.
std::string escapedForLog(std::string_view text);

}  // namespace tessiva::app::extensionapi
