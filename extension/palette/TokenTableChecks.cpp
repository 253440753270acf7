// The token rows are data typed in by hand once; these checks make a mistyped row fail
// the build instead of drawing a wrong colour.
#include "extension/palette/TokenTable.h"

namespace tessiva::palette {
namespace {

constexpr bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The length is tested first, so text[0] is not read from an empty text. "#3D3D3D" passes, while
// "#3d3d3d" and "#3D3D3DFF" fail.
constexpr bool isColourText(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!isUpperHexDigit(text[i])) return false;
    }
    return true;
}

constexpr bool allTextsAreColourTexts() {
    for (const auto& row : kTokenTable) {
        if (!isColourText(row.light) || !isColourText(row.dark) || !isColourText(row.lightContrast) ||
            !isColourText(row.darkContrast)) {
            return false;
        }
    }
    return true;
}

// Compares each pair of rows once by starting the inner loop after the outer one. The work grows
// with the square of the row count, all of it at compile time.
constexpr bool namesAreUnique() {
    for (size_t i = 0; i < kTokenCount; ++i) {
        for (size_t j = i + 1; j < kTokenCount; ++j) {
            if (kTokenTable[i].name == kTokenTable[j].name) return false;
        }
    }
    return true;
}

// The group word, then a capitalised word.
constexpr bool namesStartWithTheirGroupWord() {
    for (const auto& row : kTokenTable) {
        const auto word = groupWord(row.group);
        // A name equal to its group word is refused here, which also keeps the index on the next
        // line inside the name. "textMainTextMainDefault" passes with "text" followed by "M".
        if (!row.name.starts_with(word) || row.name.size() == word.size()) return false;
        const char next = row.name[word.size()];
        if (next < 'A' || next > 'Z') return false;
    }
    return true;
}

// Compares neighbours by enumerator value, so the order is the one TokenGroup declares; equal
// neighbours are fine, as a group spans many rows.
constexpr bool groupsAreInOrder() {
    for (size_t i = 1; i < kTokenCount; ++i) {
        if (kTokenTable[i].group < kTokenTable[i - 1].group) return false;
    }
    return true;
}

// Looking at neighbours is enough because groupsAreInOrder keeps the text rows together. The
// comparison is strict and by character code, so capitals sort before small letters and a repeated
// name fails.
constexpr bool textGroupIsSortedByName() {
    for (size_t i = 1; i < kTokenCount; ++i) {
        const auto& previous = kTokenTable[i - 1];
        const auto& row = kTokenTable[i];
        if (row.group == TokenGroup::text && previous.group == TokenGroup::text && !(previous.name < row.name)) {
            return false;
        }
    }
    return true;
}

// Only fills tokens have high-contrast colours of their own.
constexpr bool contrastTextsOfTheirOwnOnlyInFills() {
    // A row outside fills must repeat its light and dark texts in the contrast columns; leaving
    // them different stops the build.
    for (const auto& row : kTokenTable) {
        if (row.group != TokenGroup::fills && (row.lightContrast != row.light || row.darkContrast != row.dark)) {
            return false;
        }
    }
    return true;
}

// Counts by group, so a row filed under the wrong group shows up in two of the totals below.
constexpr size_t tokensIn(TokenGroup group) {
    size_t count = 0;
    for (const auto& row : kTokenTable) count += row.group == group ? 1 : 0;
    return count;
}

// These run when this source is compiled. A row added or removed on purpose needs its group's
// count and the total changed as well.
static_assert(allTextsAreColourTexts(), "every colour text is \"#\" and six upper-case hex digits");
static_assert(namesAreUnique(), "a token name appears twice");
static_assert(namesStartWithTheirGroupWord(), "a token name does not start with its group word");
static_assert(groupsAreInOrder(), "token groups are out of the order fills, stroke, tV, text");
static_assert(textGroupIsSortedByName(), "the text tokens are not sorted by name");
static_assert(contrastTextsOfTheirOwnOnlyInFills(), "a token outside fills has high-contrast colours of its own");
static_assert(tokensIn(TokenGroup::fills) == 136, "fills has 136 tokens");
static_assert(tokensIn(TokenGroup::stroke) == 38, "stroke has 38 tokens");
static_assert(tokensIn(TokenGroup::tV) == 54, "tV has 54 tokens");
static_assert(tokensIn(TokenGroup::text) == 65, "text has 65 tokens");
// 136 + 38 + 54 + 65 = 293, so the four groups account for every row.
static_assert(kTokenCount == 293);

}  // namespace
}  // namespace tessiva::palette
