#include "flm/client/GraphemeCount.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <optional>

namespace tessiva::flm {
namespace {

// The grapheme-break classes the scan handles; `hard` covers those whose rules look
// further back (Hangul syllables, emoji sequences, regional-indicator pairs).
enum class Kind : std::uint8_t { other, cr, lf, control, extend, spacingMark, prepend, hard };

Kind kindFromICU(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return Kind::hard;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER: return Kind::other;
        case U_GCB_CR: return Kind::cr;
        case U_GCB_LF: return Kind::lf;
        case U_GCB_CONTROL: return Kind::control;
        // Without emoji a joiner only extends, as any other extending mark.
        case U_GCB_EXTEND:
        case U_GCB_ZWJ: return Kind::extend;
        case U_GCB_SPACING_MARK: return Kind::spacingMark;
        case U_GCB_PREPEND: return Kind::prepend;
        default: return Kind::hard;
    }
}

const std::array<Kind, 128>& asciiKinds() {
    static const std::array<Kind, 128> kinds = [] {
        std::array<Kind, 128> out{};
        for (UChar32 c = 0; c < 128; ++c) out[static_cast<std::size_t>(c)] = kindFromICU(c);
        return out;
    }();
    return kinds;
}

// Whether the rules keep `current` in the cluster that `previous` belongs to.
bool continuesCluster(Kind previous, Kind current) {
    if (previous == Kind::cr && current == Kind::lf) return true;
    if (previous == Kind::cr || previous == Kind::lf || previous == Kind::control) return false;
    if (current == Kind::cr || current == Kind::lf || current == Kind::control) return false;
    if (current == Kind::extend || current == Kind::spacingMark) return true;
    return previous == Kind::prepend;
}

// Nothing when the text needs the full rules.
std::optional<std::size_t> countSimpleClusters(std::string_view utf8, std::size_t stopAfter) {
    const auto& ascii = asciiKinds();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    // Marks repeat: the last non-ASCII lookup answers most of the others.
    UChar32 cachedCodePoint = -1;
    Kind cachedKind = Kind::hard;
    std::size_t count = 0;
    Kind previous = Kind::control;  // the first code point always starts a cluster
    for (int32_t i = 0; i < length;) {
        Kind kind;
        if (bytes[i] < 0x80) {
            kind = ascii[bytes[i]];
            ++i;
        } else {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            if (c < 0) return std::nullopt;
            if (c != cachedCodePoint) {
                cachedCodePoint = c;
                cachedKind = kindFromICU(c);
            }
            kind = cachedKind;
            if (kind == Kind::hard) return std::nullopt;
        }
        if (!continuesCluster(previous, kind) && ++count > stopAfter) return count;
        previous = kind;
    }
    return count;
}

}  // namespace

std::size_t countGraphemesWithICU(std::string_view utf8, std::size_t stopAfter) {
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(breaks, text, &status);
    std::size_t count = SIZE_MAX;
    if (U_SUCCESS(status)) {
        count = 0;
        ubrk_first(breaks);
        while (ubrk_next(breaks) != UBRK_DONE) {
            if (++count > stopAfter) break;
        }
    }
    ubrk_close(breaks);
    utext_close(text);
    return count;
}

std::size_t countGraphemes(std::string_view utf8, std::size_t stopAfter) {
    if (const auto simple = countSimpleClusters(utf8, stopAfter)) return *simple;
    return countGraphemesWithICU(utf8, stopAfter);
}

bool exceedsCharacters(std::string_view utf8, std::size_t limit) {
    // A character takes at least one byte and at least one code point, so only a text
    // with more of both than the limit needs the character walk.
    if (utf8.size() <= limit) return false;
    std::size_t codePoints = 0;
    for (const char byte : utf8) codePoints += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (codePoints <= limit) return false;
    // A text ICU cannot walk counts as too long: refused, never let through unchecked.
    return countGraphemes(utf8, limit) > limit;
}

}  // namespace tessiva::flm
