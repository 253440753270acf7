#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::CssStyleRule {

// A style rule read as CSS: one selector list, then one block of declarations and
// nothing after it. The text reaches a page's style sheet (or its inline styles) as
// written, so anything else could close the block and style the whole page, and a
// declaration that loads a resource makes every page request an address of the list's
// choosing.
struct Parts {
    std::string_view selector;
    std::string_view declarations;
};

struct Reading {
    Parts parts;
    std::optional<std::string> fault;  // why the text is not such a rule
    // Declarations that are not «name: value», as written: a browser drops each up to
    // its semicolon and keeps the others. A rule with none left is refused instead.
    std::vector<std::string> dropped;
    std::optional<std::string> withoutDropped;  // the text without them, when any was
};

Reading read(std::string_view content);

// The declarations of a block alone, read as those of `read`: the style an extended
// selector sets (whose selector is the page script's, no CSS) reaches the page as well.
Reading readDeclarations(std::string_view declarations);

// The element-hiding selector «selector:style(declarations)» as the style rule it
// means, «selector { declarations }». The «:style(» inside a string or another
// argument is not one; the real one ends the selector.
struct Conversion {
    std::optional<std::string> rule;   // nothing when the selector holds no :style()
    std::optional<std::string> fault;  // why it is not a style selector
};

Conversion fromStyleSelector(std::string_view content);

}  // namespace tessiva::converter::CssStyleRule
