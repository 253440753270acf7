/*
 * Converts bytes to padded base64 text and back, both directions driven by one alphabet, with the
 * reverse table derived from it at compile time. The encoder works in three-byte steps and pads
 * the remainder. The decoder sizes its output from the text's length and padding, fills it group
 * by group and gives up at the first group that breaks a rule.
 */
#include "app/webui/rpc/Base64.h"

#include <array>
#include <cstdint>

namespace tessiva::webui {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, "=" included, so padding is refused wherever the
// decoder does not look for it explicitly.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t o = 0, i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero. The single byte 0x4D gives indexes 19 and 16, hence
        // "TQ==".
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

size_t base64DecodedLength(std::string_view text) {
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    return text.size() / 4 * 3 - padding;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    if (text.empty()) return out;
    out.resize(base64DecodedLength(text));
    const size_t groups = text.size() / 4;
    size_t o = 0;
    for (size_t g = 0; g < groups; ++g) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + g * 4;
        const bool last = g + 1 == groups;
        const int a = kDecode[p[0]], b = kDecode[p[1]];
        if (a < 0 || b < 0) return std::nullopt;
        if (last && p[2] == '=') {
            // The low four bits of `b` belong to no output byte. "TQ==" passes with b = 16, "TR=="
            // fails with b = 17, so two texts cannot decode to the same byte.
            if (p[3] != '=' || (b & 0x0F) != 0) return std::nullopt;
            out[o++] = static_cast<char>((a << 2) | (b >> 4));
            break;
        }
        const int c = kDecode[p[2]];
        if (c < 0) return std::nullopt;
        if (last && p[3] == '=') {
            if ((c & 0x03) != 0) return std::nullopt;
            out[o++] = static_cast<char>((a << 2) | (b >> 4));
            out[o++] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
            break;
        }
        const int d = kDecode[p[3]];
        if (d < 0) return std::nullopt;
        out[o++] = static_cast<char>((a << 2) | (b >> 4));
        out[o++] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
        out[o++] = static_cast<char>(((c & 0x03) << 6) | d);
    }
    return out;
}

}  // namespace tessiva::webui
