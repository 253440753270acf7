#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path-string operations with the results of the platform's path methods of the
// same names: trailing separators are ignored, "/" stays "/".
namespace tessiva::path {

std::string lastPathComponent(std::string_view path);
// The extension without the dot; empty when there is none (a leading dot is no extension).
std::string pathExtension(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string deletingPathExtension(std::string_view path);
// A leading "~" or "~user" replaced by that home folder.
std::string expandingTildeInPath(std::string_view path);
// Tilde expanded, "//" and "/./" reduced, ".." resolved in absolute paths, no trailing "/".
std::string standardizingPath(std::string_view path);
std::string appendingPathComponent(std::string_view path, std::string_view component);
// Nothing when the path has no last component or the extension holds a separator.
std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view extension);

// The path up to the separator that ends its n-th component ('/Users/me/Library', 2
// gives '/Users/me'); "/" or "" when no such separator exists.
std::string leadingPathComponents(std::string_view path, long count);
// Prefix test on whole components: '/a/b' has the prefix '/a' and '/a/', '/ab' has not.
bool hasPathPrefix(std::string_view path, std::string_view prefix);

}  // namespace tessiva::path
