/*
 * Finds the last path component of a URL or of a plain text path. The URL route refuses text a URL
 * cannot hold, cuts the reference down to its path, takes the last component through the
 * plain-text route and decodes percent escapes last. Refusal is an empty optional, which is
 * distinct from an empty component.
 */
#include "flm/client/UrlPath.h"

#include <cctype>

namespace tessiva::flm {
namespace {

bool isUrlCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':                      // unreserved
        case ':': case '/': case '?': case '#': case '[': case ']': case '@':  // gen-delims
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':          // sub-delims
        case '%':
            return true;
        default:
            return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must lie within the text: "%4" has size 2, so 0 + 2 >= 2 and it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> lastPathComponentOfUrl(std::string_view url) {
    for (unsigned char c : url) {
        if (!isUrlCharacter(c)) return std::nullopt;
    }
    // Covers the whole URL, so a broken escape in the query is refused too, although the query is
    // dropped below.
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0))
            return std::nullopt;
    }
    std::string_view rest = url;
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Skip "scheme:" and "//authority".
    const size_t colon = rest.find(':');
    const size_t firstSlash = rest.find('/');
    // A colon after the first slash starts no scheme: in "//h:80/x" the slash at 0 comes first, so
    // nothing is cut here.
    if (colon != std::string_view::npos && (firstSlash == std::string_view::npos || colon < firstSlash))
        rest.remove_prefix(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t pathStart = rest.find('/');
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    const std::string component = lastPathComponentOfText(rest);
    // Decoded only after the split, so an escaped slash does not divide the path: "/a%2Fb" gives
    // "a/b".
    return percentDecoded(component);
}

std::string lastPathComponentOfText(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    // What is left of "/" or "///"; without this return the text after the slash, an empty one,
    // would be the result.
    if (text == "/") return "/";
    const size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace tessiva::flm
