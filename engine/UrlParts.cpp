/*
 * Splits a URL into host, path and query by cutting views out of the caller's text, which must
 * therefore outlive the result. The fragment goes first, then the scheme, then the authority if
 * "//" follows, and what is left divides at the first "?".
 */
#include "engine/UrlParts.h"

#include <cctype>

namespace tessiva::engine {

namespace {

// Gives the index of the colon, which is also the scheme's length, or 0 when the text does not
// start with a scheme.
std::size_t schemeLength(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

}  // namespace

UrlParts UrlParts::parse(std::string_view url) {
    UrlParts parts;
    std::size_t fragment = url.find('#');
    if (fragment != std::string_view::npos) url = url.substr(0, fragment);

    std::size_t scheme = schemeLength(url);
    std::string_view rest = scheme ? url.substr(scheme + 1) : url;
    if (scheme && rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // Brackets are handled apart because the colons of an IPv6 address would otherwise be
        // taken for the port separator; without a closing bracket the host stays empty.
        if (authority.starts_with("[")) {
            std::size_t close = authority.find(']');
            parts.host = close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
        } else {
            parts.host = authority.substr(0, authority.find(':'));
        }
    }
    std::size_t question = rest.find('?');
    parts.path = rest.substr(0, question);
    // A bare "?" at the end gives an empty query, distinct from no query at all.
    if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
    return parts;
}

}  // namespace tessiva::engine
