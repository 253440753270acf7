#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::CssComments {

// Rule content whose selector is written without its CSS comments, as a browser reads
// it: the scanners of selectors, the page script and the content blockers' merged
// selector lists then meet none. A style block after the selector is kept as written
// (a style sheet takes its comments), and so are strings and the arguments of
// pseudo-classes that take text rather than CSS («:has-text(/a/*b*/)», «:xpath(//*)»).
struct Reading {
    std::optional<std::string> text;  // only when a comment was left out
    // An unclosed comment, or one with a name on either side: a browser reads two names
    // there, which no selector holds, and without the comment they would run together.
    std::optional<std::string> fault;
};

Reading withoutComments(std::string_view content);

}  // namespace tessiva::converter::CssComments
