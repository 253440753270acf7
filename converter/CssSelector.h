#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/SafariVersion.h"

namespace tessiva::converter::CssSelector {

// What the target's WebKit makes of an element-hiding selector list. WebKit drops a
// whole "css-display-none" entry, without a word, when one selector of its list does
// not parse, and hiding entries share up to 250 selectors: only a list WebKit parses
// may join one.
enum class Kind {
    native,       // WebKit applies it on this version
    extended,     // needs the extended-CSS page script (a pseudo-class of that script)
    styleBlock,   // «selector { style }»: a style to inject, not a selector
    unsupported,  // nothing in the product applies it; the message says why
};

struct Verdict {
    Kind kind = Kind::native;
    std::string message;
    // Native by the grammar, but a pseudo of it is not known to be kept by the installed
    // WebKit: its probe could not answer.
    bool unconfirmed = false;
    bool operator==(const Verdict&) const = default;
};

// Why an element-hiding rule's content is another kind of filter altogether (HTML
// filtering, response headers), which nothing in the product applies; nothing for a
// selector.
std::optional<std::string> foreignFilterType(std::string_view content);

// Who has the last word on the pseudo-classes and pseudo-elements of a selector: the
// WebKit that compiles the blockers (asked through InstalledWebKit), or the grammar
// alone, for a browser nobody can ask (the page's engine under the extended-CSS applier).
enum class Judge { installedWebKit, grammar };

// Classifies the content of an element-hiding rule that the extended-CSS detection
// left alone.
Verdict classify(std::string_view selectorList, SafariVersion version, Judge judge = Judge::installedWebKit);

// One selector for each pseudo-class and pseudo-element the grammar knows, alone with an
// argument of its kind: what the installed WebKit is asked about (InstalledWebKit).
std::vector<std::string> pseudoSamples();

// Whether the argument of the functional pseudo-class (or, `element`, pseudo-element)
// of this name is CSS by WebKit's grammar; the page script's own ones take text.
bool takesCssArgument(std::string_view name, bool element);

// The declarations of a «selector { style }» block: the text between the first brace
// outside strings, attribute brackets and parentheses and the last closing brace.
std::optional<std::string_view> styleBlockBody(std::string_view content);

// True for a style block that asks for the element's removal («{ remove: true; }»): no
// style sheet can do that, only the page script.
bool isRemovalStyle(std::string_view body);

// The selectors of a list: split at the commas outside strings, attribute brackets
// and parentheses.
std::vector<std::string_view> splitList(std::string_view selectorList);

}  // namespace tessiva::converter::CssSelector
