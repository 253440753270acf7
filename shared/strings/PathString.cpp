/*
 * Takes paths apart and builds them as plain text, without asking the file system whether they
 * exist. Most operations first bring the path to one form through fixingSlashes, so the later
 * searches for a separator or a dot need not handle doubled or trailing ones. Only tilde expansion
 * looks outside the text, at HOME and the user database.
 */
#include "shared/strings/PathString.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessiva::path {
namespace {

// The path with repeated separators collapsed and a trailing one removed ("/" stays).
std::string fixingSlashes(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !result.empty() && result.back() == '/') continue;
        result.push_back(c);
    }
    // "/a//b/" ends as "/a/b", while "///" has already collapsed to "/" and is kept by the size
    // test.
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// For the current user a non-empty HOME wins over the user database. An empty result means that no
// home is known, and the caller then leaves the path alone.
std::string homeOf(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
        if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
        return {};
    }
    const std::string name(user);
    if (const passwd* pw = ::getpwnam(name.c_str())) return pw->pw_dir;
    return {};
}

// Position of the extension's dot in the last component, if it has one.
std::optional<size_t> extensionDot(const std::string& fixed) {
    const size_t componentStart = fixed.rfind('/') == std::string::npos ? 0 : fixed.rfind('/') + 1;
    const size_t dot = fixed.rfind('.');
    // The dot must have text on both sides within the last component: ".bashrc", "a." and
    // "/x.d/file" have no extension, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot <= componentStart || dot + 1 == fixed.size()) return std::nullopt;
    return dot;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed == "/") return fixed;
    const size_t slash = fixed.rfind('/');
    return slash == std::string::npos ? fixed : fixed.substr(slash + 1);
}

std::string pathExtension(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    const auto dot = extensionDot(fixed);
    return dot ? fixed.substr(*dot + 1) : std::string();
}

std::string deletingLastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed == "/") return fixed;
    const size_t slash = fixed.rfind('/');
    if (slash == std::string::npos) return {};
    // The cut below would turn "/file" into an empty string instead of the root.
    if (slash == 0) return "/";
    return fixed.substr(0, slash);
}

std::string deletingPathExtension(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    const auto dot = extensionDot(fixed);
    return dot ? fixed.substr(0, *dot) : fixed;
}

std::string expandingTildeInPath(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const size_t slash = path.find('/');
    // "~bob/x" has its slash at 4, so three characters from 1 give "bob"; "~/x" gives an empty
    // name, meaning the current user.
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::string home = homeOf(user);
    if (home.empty()) return std::string(path);
    // The remainder keeps its leading slash, so a home of "/" would give "//x" without the
    // collapsing.
    return fixingSlashes(home + std::string(slash == std::string_view::npos ? "" : path.substr(slash)));
}

std::string standardizingPath(std::string_view path) {
    const std::string expanded = expandingTildeInPath(path);
    const bool absolute = !expanded.empty() && expanded.front() == '/';
    // The parts are views into `expanded`, which must stay unchanged until they are joined.
    std::vector<std::string_view> parts;
    std::string_view rest(expanded);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // At the root there is nothing left to remove, so "/a/../../b" gives "/b". A relative path
        // keeps its "..", and "a/../b" stays as it is. Symbolic links are not consulted.
        if (part == ".." && absolute) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    return result;
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    // Joining with a separator here would turn the relative "a" into the absolute "/a".
    if (path.empty()) return fixingSlashes(component);
    return fixingSlashes(std::string(path) + "/" + std::string(component));
}

std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view extension) {
    const std::string fixed = fixingSlashes(path);
    if (fixed.empty() || fixed == "/" || extension.find('/') != std::string_view::npos) return std::nullopt;
    if (extension.empty()) return fixed;
    return fixed + "." + std::string(extension);
}

// Works on the raw text, so a doubled separator counts as an empty component. For
// '/Users/me/Library' and 2 the search starts at 1 and finds the separators at 6 and 9, and the
// first 9 bytes are returned. When the separators run out before `count`, the last one found
// decides, so 9 also gives '/Users/me'.
std::string leadingPathComponents(std::string_view path, long count) {
    const size_t skip = !path.empty() && path.front() == '/' ? 1 : 0;
    std::optional<size_t> lastFound;
    size_t from = skip;
    for (long found = 0; found < count; ++found) {
        const size_t slash = path.find('/', from);
        if (slash == std::string_view::npos) break;
        lastFound = slash;
        from = slash + 1;
    }
    if (!lastFound) return std::string(path.substr(0, skip));
    return std::string(path.substr(0, *lastFound));
}

bool hasPathPrefix(std::string_view path, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (!path.starts_with(prefix)) return false;
    if (path.size() == prefix.size()) return true;
    // A prefix that ends in a separator already stops at a component boundary; otherwise the next
    // character must be one. The empty prefix has to be answered earlier, since back() needs a
    // character.
    return path[prefix.size()] == '/' || prefix.back() == '/';
}

}  // namespace tessiva::path
