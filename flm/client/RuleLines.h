#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::flm {

// The lines of a rule text, cut at LF, CR and CR LF (one terminator) only: a stored
// rule holding NEL (U+0085), LINE SEPARATOR (U+2028) or PARAGRAPH SEPARATOR (U+2029)
// stays one rule, as the filter-list manager stores it, and is never rewritten in
// pieces. An empty line between two terminators is a line; a final terminator starts
// no extra line. The views point into `text`.
std::vector<std::string_view> textLines(std::string_view text);
// How many lines textLines gives, without keeping them.
size_t textLineCount(std::string_view text);

// The rules of an active-rules text: cut at LF, CR and CR LF alike, empty pieces
// dropped. A list written with CR LF line ends gives one rule per line.
std::vector<std::string> activeRules(std::string_view text);

}  // namespace tessiva::flm
