/*
 * Splits bytes at separators without copying: pieces and rests are views into the caller's data.
 * The handler steers the loop, since the view it returns becomes the next text to scan.
 */
#include "shared/data/Subdata.h"

namespace tessiva {

void forEachSubdata(std::string_view data, const std::function<bool(unsigned char)>& isSeparator, bool skipEmpty,
                    const SubdataHandler& handler) {
    std::string_view remaining = data;
    for (;;) {
        size_t j = 0;
        while (j < remaining.size() && !isSeparator(static_cast<unsigned char>(remaining[j]))) ++j;
        if (j == remaining.size()) {
            // The answer to the last piece is ignored. After a trailing separator an empty piece
            // still arrives here, unless skipEmpty is set.
            if (!(remaining.empty() && skipEmpty)) handler(remaining, std::nullopt);
            return;
        }
        size_t restStart = j + 1;
        if (skipEmpty) {
            while (restStart < remaining.size() && isSeparator(static_cast<unsigned char>(remaining[restStart]))) {
                ++restStart;
            }
        }
        const std::string_view piece = remaining.substr(0, j);
        const std::string_view rest = remaining.substr(restStart);
        // With skipEmpty this happens only when the text starts with separators; the run is
        // already behind restStart.
        if (skipEmpty && piece.empty()) {
            remaining = rest;
            continue;
        }
        const auto next = handler(piece, rest);
        if (!next) return;
        remaining = *next;
    }
}

}  // namespace tessiva
