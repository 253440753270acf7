/*
 * Appends integers to a growing buffer and reads them back from raw pointers, byte by byte, so the
 * result depends neither on the host's byte order nor on alignment. The put functions extend the
 * buffer, while setU32LE overwrites bytes already there.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Fixed-width integer reads and writes for the engine's file formats. Readers take
// the position and trust the caller to have checked the bounds.
namespace tessiva::engine::bytes {

using Buffer = std::vector<std::uint8_t>;

inline void putU8(Buffer& out, std::uint8_t v) { out.push_back(v); }

inline void putU16BE(Buffer& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void putU16LE(Buffer& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putU32LE(Buffer& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The four bytes from at must already exist, which suits filling in a value that was unknown when
// its place was reserved.
inline void setU32LE(Buffer& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void putU64LE(Buffer& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putBytes(Buffer& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The bytes 12 34 (hex) read as 0x1234 here and as 0x3412 in getU16LE.
inline std::uint16_t getU16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint16_t getU16LE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t getU32LE(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promoted to int could be shifted into the
    // sign bit by 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t getU64LE(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The view borrows the buffer's memory and is invalid once the buffer reallocates or is destroyed.
inline std::string_view asView(const Buffer& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace tessiva::engine::bytes
