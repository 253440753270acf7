#pragma once

#include <cstddef>
#include <string_view>

namespace tessiva {

// Nesting that no document of ours reaches; deeper input is refused before parsing,
// so no parser or walker recurses on an attacker's behalf.
inline constexpr std::size_t kMaxJsonNesting = 128;

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep.
// Brackets inside strings do not count. Only the depth is judged: malformed text within
// the limit is left for the parser to refuse.
bool jsonNestingWithin(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace tessiva
