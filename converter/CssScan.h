#pragma once

#include <cstddef>
#include <string_view>

namespace tessiva::converter::CssScan {

// Calls visit(i, c) for each byte of `text` from `from` on that stands outside quoted
// strings and escapes, until it answers true; gives that index, or npos. An unclosed
// string runs to the end.
template <class Visit>
std::size_t findOutsideStrings(std::string_view text, std::size_t from, Visit visit) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (visit(i, c)) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace tessiva::converter::CssScan
