#include "shared/strings/SensitiveData.h"

#include <re2/re2.h>

#include <algorithm>

namespace tessiva {
namespace {

const RE2& sensitiveDataExpression() {
    static const RE2* const expression = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        // The class excludes the line feed, so a value ends at the end of its line.
        auto* re = new RE2("((set-)?cookie|authorization): ([^\n]+)", options);
        if (!re->ok()) std::abort();
        return re;
    }();
    return *expression;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view lowerSuffix) {
    if (text.size() < lowerSuffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerSuffix[i]) return false;
    }
    return true;
}

// The next ": " at or after `from` where a match could be: a header name right
// before it and a value after it. Case folding also lets "k" and "s" match non-ASCII
// letters (KELVIN SIGN, LONG S), so a name with a non-ASCII byte counts as well.
// Never skips a match; most log texts hold none.
size_t nextCandidate(std::string_view text, size_t from) {
    constexpr size_t kLongestFoldedCookie = 8;  // "cookie" with its "k" as three bytes
    for (size_t colon = text.find(": ", from); colon != std::string_view::npos; colon = text.find(": ", colon + 1)) {
        if (colon + 2 >= text.size() || text[colon + 2] == '\n') continue;
        const std::string_view name = text.substr(0, colon);
        if (endsWithIgnoringAsciiCase(name, "cookie") || endsWithIgnoringAsciiCase(name, "authorization")) return colon;
        for (size_t k = 1; k <= kLongestFoldedCookie && k <= colon; ++k) {
            if (static_cast<unsigned char>(text[colon - k]) >= 0x80) return colon;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool stripSensitiveData(std::string& text) {
    // A match never spans a line feed, so only the lines around candidates are
    // handed to the expression; the rest is copied as it is.
    std::string result;
    size_t copied = 0;
    for (size_t candidate = nextCandidate(text, 0); candidate != std::string::npos;) {
        const size_t lineFeed = text.rfind('\n', candidate);
        const size_t lineStart = lineFeed == std::string::npos ? 0 : lineFeed + 1;
        const size_t lineEnd = std::min(text.find('\n', candidate), text.size());
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        if (RE2::GlobalReplace(&line, sensitiveDataExpression(), "\\1: stripped") > 0) {
            result.append(text, copied, lineStart - copied).append(line);
            copied = lineEnd;
        }
        candidate = nextCandidate(text, lineEnd);
    }
    if (copied == 0) return false;
    result.append(text, copied);
    text = std::move(result);
    return true;
}

std::string strippingSensitiveData(std::string_view text) {
    std::string result(text);
    stripSensitiveData(result);
    return result;
}

}  // namespace tessiva
