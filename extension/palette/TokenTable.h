/*
 * Turns the token rows into a compile-time table and an enum that index each other. Both come from
 * the same include, so a TokenId's number is its row's position and the conversions between them
 * are plain casts. Reordering the rows therefore changes the ids and the table together.
 */
#pragma once

#include "extension/palette/AppearanceVariant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessiva::palette {

// The first word of every token name, in the table's order.
enum class TokenGroup : uint8_t { fills, stroke, tV, text };

// "fills", "stroke", "tV" or "text".
constexpr std::string_view groupWord(TokenGroup group) {
    switch (group) {
        case TokenGroup::fills: return "fills";
        case TokenGroup::stroke: return "stroke";
        case TokenGroup::tV: return "tV";
        case TokenGroup::text: return "text";
    }
    // Only for a value outside the four enumerators.
    return "";
}

// One colour token: its name and a hex colour text per appearance variant.
struct TokenRow {
    TokenGroup group;
    std::string_view name;
    std::string_view light;
    std::string_view dark;
    std::string_view lightContrast;
    std::string_view darkContrast;

    // Returns a view of the column for the variant; a value outside the enumerators falls through
    // to the light text.
    constexpr std::string_view text(AppearanceVariant variant) const {
        switch (variant) {
            case AppearanceVariant::light: return light;
            case AppearanceVariant::dark: return dark;
            case AppearanceVariant::lightContrast: return lightContrast;
            case AppearanceVariant::darkContrast: return darkContrast;
        }
        return light;
    }
};

// Every token by name, in table order.
enum class TokenId : uint16_t {
// Enumerators count up from 0 in row order, which is what makes tokenIndex a valid table index.
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) name,
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
};

// to_array takes the length from the rows, so an added row raises kTokenCount by itself.
inline constexpr std::array kTokenTable = std::to_array<TokenRow>({
#define PALETTE_TOKEN(group, name, light, dark, lightContrast, darkContrast) \
    {TokenGroup::group, #name, light, dark, lightContrast, darkContrast},
#include "extension/palette/TokenRows.inc"
#undef PALETTE_TOKEN
});

inline constexpr size_t kTokenCount = kTokenTable.size();

constexpr size_t tokenIndex(TokenId id) { return static_cast<size_t>(id); }
constexpr TokenId tokenAt(size_t index) { return static_cast<TokenId>(index); }
// The index is not checked here: the id must come from the enum or from tokenAt with an index
// below kTokenCount.
constexpr const TokenRow& tokenRow(TokenId id) { return kTokenTable[tokenIndex(id)]; }

// A linear search for the exact name, letter case included; an unknown name gives nullopt.
constexpr std::optional<TokenId> tokenNamed(std::string_view name) {
    for (size_t i = 0; i < kTokenCount; ++i) {
        if (kTokenTable[i].name == name) return tokenAt(i);
    }
    return std::nullopt;
}

}  // namespace tessiva::palette
