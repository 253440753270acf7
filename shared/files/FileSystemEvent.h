#pragma once

#include <cstdint>
#include <string>

namespace tessiva {

// The events a watched file-system object reports; several can arrive together.
enum class FileSystemEvent : std::uint32_t {
    none = 0,
    del = 1u << 0,
    write = 1u << 1,
    extend = 1u << 2,
    attrib = 1u << 3,
    link = 1u << 4,
    rename = 1u << 5,
    revoke = 1u << 6,
    funlock = 1u << 7,
    all = (1u << 8) - 1,
};

constexpr FileSystemEvent operator|(FileSystemEvent a, FileSystemEvent b) {
    return static_cast<FileSystemEvent>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr FileSystemEvent operator&(FileSystemEvent a, FileSystemEvent b) {
    return static_cast<FileSystemEvent>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
inline FileSystemEvent& operator|=(FileSystemEvent& a, FileSystemEvent b) { return a = a | b; }
constexpr bool contains(FileSystemEvent set, FileSystemEvent flag) { return (set & flag) == flag; }

// "all" for the full set, else the flag words joined by "|" ("attrib", "delete",
// "extend", "funlock", "link", "rename", "rewoke", "write"), "" for the empty set.
std::string description(FileSystemEvent events);

}  // namespace tessiva
