/*
 * Loads a file's bytes into a string and hashes a string with GLib, in two independent helpers.
 */
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessiva::platform {

// A file's whole bytes, or nothing when it cannot be opened or read.
inline std::optional<std::string> readWholeFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    // An empty file sets failbit on `out`, which goes unchecked, so the result is an empty string,
    // not nothing.
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

inline std::string sha256HexOfText(const std::string& text) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                                text.size());
    std::string hex(digest);
    // GLib allocated the digest; `hex` already holds a copy.
    g_free(digest);
    return hex;
}

}  // namespace tessiva::platform
