/*
 * Splits a URL into scheme, host, path and query items, and joins such parts into a URL again.
 * Parsing first separates the pieces at their delimiters and only then decodes percent escapes, so
 * an escaped delimiter stays part of its text. User information and the fragment are not stored,
 * so string() cannot give them back. Any malformed escape in a decoded part makes the whole parse
 * fail.
 */
#include "app/core/urlschemes/UrlComponents.h"

#include <fmt/format.h>

#include <cctype>

#include "shared/strings/UrlEscaping.h"

namespace tessiva::app {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each "%XY" into one byte: "%41" gives 4 * 16 + 1 = 65, the letter A. The result may hold
// any byte, zero included.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be present: in "%4" the size is 2 and i + 2 is 2, so the text is
            // refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool validScheme(std::string_view scheme) {
    // The cast matters: isalpha is undefined for negative values, which a plain char above 0x7F
    // can have.
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string percentEncodedPathOrQuery(std::string_view text) {
    auto escaped = escapedUrlQueryParam(text);
    return escaped ? *escaped : std::string();
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view url) {
    // Refuses control characters and spaces. Read as unsigned, bytes from 0x80 up pass; as signed
    // values they would fall below 0x21.
    for (unsigned char c : url) {
        if (c < 0x21 || c == 0x7f) return std::nullopt;
    }
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || !validScheme(url.substr(0, colon))) return std::nullopt;
    UrlComponents out;
    out.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    // The fragment goes before the query is looked for, since a "?" behind "#" belongs to the
    // fragment.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::optional<std::string_view> query;
    if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // An address in brackets has colons of its own, so the search for a port leaves it alone.
        if (!authority.starts_with('[')) {
            if (const size_t port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
        }
        auto host = percentDecoded(authority, false);
        if (!host) return std::nullopt;
        if (!host->empty()) out.host = std::move(*host);
    }
    auto path = percentDecoded(rest, false);
    if (!path) return std::nullopt;
    out.path = std::move(*path);
    if (query) {
        std::vector<QueryItem> items;
        size_t start = 0;
        // Runs once even for an empty query, so "x:y?" yields a present but empty item list,
        // unlike "x:y", which has none.
        while (start <= query->size()) {
            size_t end = query->find('&', start);
            if (end == std::string_view::npos) end = query->size();
            const std::string_view pair = query->substr(start, end - start);
            // An empty piece counts only when "&" follows it: "a&&b" gives three items, the middle
            // one nameless, while "a&" gives one.
            if (!pair.empty() || end < query->size()) {
                const size_t equals = pair.find('=');
                auto name = percentDecoded(pair.substr(0, equals), true);
                if (!name) return std::nullopt;
                QueryItem item{std::move(*name), std::nullopt};
                // "a" has no value, while "a=" has an empty one; string() keeps the difference.
                if (equals != std::string_view::npos) {
                    auto value = percentDecoded(pair.substr(equals + 1), true);
                    if (!value) return std::nullopt;
                    item.value = std::move(*value);
                }
                items.push_back(std::move(item));
            }
            start = end + 1;
        }
        out.queryItems = std::move(items);
    }
    return out;
}

std::string UrlComponents::string() const {
    std::string out = scheme + ":";
    if (host) out += "//" + *host;
    out += path;
    // An empty item list writes no "?", the same as a missing one.
    if (queryItems && !queryItems->empty()) {
        out += "?";
        bool first = true;
        for (const auto& item : *queryItems) {
            if (!first) out += "&";
            first = false;
            out += percentEncodedPathOrQuery(item.name);
            if (item.value) out += "=" + percentEncodedPathOrQuery(*item.value);
        }
    }
    return out;
}

std::string UrlComponents::description() const {
    std::string query;
    if (queryItems) {
        for (const auto& item : *queryItems) {
            if (!query.empty()) query += ", ";
            query += item.name + "=" + item.value.value_or("nil");
        }
    }
    return fmt::format("{} {{scheme = {}, host = {}, path = {}, queryItems = [{}]}}", string(), scheme,
                       host.value_or("nil"), path, query);
}

// The first item with this name decides, even when a later one has a value. An item without "="
// gives nothing, just like an absent name.
std::optional<std::string> UrlComponents::firstQueryValue(std::string_view name) const {
    if (!queryItems) return std::nullopt;
    for (const auto& item : *queryItems) {
        if (item.name == name) return item.value;
    }
    return std::nullopt;
}

}  // namespace tessiva::app
