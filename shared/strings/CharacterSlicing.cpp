/*
 * Cuts UTF-8 text at the boundaries of user-visible characters, as ICU finds them. Each function
 * first computes the byte offsets of all boundaries, so every call walks the whole text. With n
 * characters there are n + 1 offsets, and character i spans the bytes from offset i to offset i +
 * 1.
 */
#include "shared/strings/CharacterSlicing.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tessiva {
namespace {

// Byte offsets of every character boundary, 0 and the end included.
std::vector<size_t> boundaries(std::string_view text) {
    // Starting with 0 means empty text still has one boundary, which makes the count 0 in the
    // callers.
    std::vector<size_t> result{0};
    if (text.empty()) return result;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(utext);
        // Without ICU's data every byte is a character; never reached in practice.
        for (size_t i = 1; i <= text.size(); ++i) result.push_back(i);
        return result;
    }
    it->setText(utext, status);
    // Over a UTF-8 UText the iterator reports byte offsets, not code points: "a" followed by a
    // two-byte "é" gives 1 and 3, so the result is {0, 1, 3}.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) result.push_back(static_cast<size_t>(b));
    utext_close(utext);
    return result;
}

}  // namespace

size_t characterCount(std::string_view text) { return boundaries(text).size() - 1; }

std::string sliceFrom(std::string_view text, long n) {
    const auto b = boundaries(text);
    const size_t count = b.size() - 1;
    // A start equal to the count picks the last offset, the text's size, for which substr returns
    // an empty string instead of throwing.
    const size_t start = static_cast<size_t>(std::clamp<long>(n, 0, static_cast<long>(count)));
    return std::string(text.substr(b[start]));
}

std::string slice(std::string_view text, long a, long b) {
    const auto bounds = boundaries(text);
    const long count = static_cast<long>(bounds.size() - 1);
    const long start = std::clamp<long>(a, 0, count);
    // The lower limit is start, not 0, so the length below cannot wrap around: for five
    // characters, slice(3, 1) gives start 3 and end 3, hence empty text.
    const long end = std::clamp<long>(b, start, count);
    return std::string(text.substr(bounds[start], bounds[end] - bounds[start]));
}

std::optional<std::string> characterAt(std::string_view text, long i) {
    const auto b = boundaries(text);
    // Guarantees that b[i + 1] exists, as the last valid i is two below the number of offsets.
    if (i < 0 || i >= static_cast<long>(b.size() - 1)) return std::nullopt;
    return std::string(text.substr(b[i], b[i + 1] - b[i]));
}

}  // namespace tessiva
