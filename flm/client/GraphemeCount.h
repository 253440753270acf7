#pragma once

#include <cstddef>
#include <string_view>

namespace tessiva::flm {

// Extended grapheme clusters of a UTF-8 text, counted up to `stopAfter + 1` (the count is
// exact below that). Text of plain letters, marks and controls is counted by a scan of
// its own; text with Hangul, emoji or regional indicators, or that is not well-formed,
// is walked by ICU's break iterator. Both give ICU's count.
std::size_t countGraphemes(std::string_view utf8, std::size_t stopAfter);

// The same through ICU alone; SIZE_MAX when ICU cannot walk the text.
std::size_t countGraphemesWithICU(std::string_view utf8, std::size_t stopAfter);

// Whether a text has more than `limit` user-perceived characters (extended grapheme
// clusters). Counted only when its bytes and its code points both exceed the limit, and
// only up to one past it.
bool exceedsCharacters(std::string_view utf8, std::size_t limit);

}  // namespace tessiva::flm
