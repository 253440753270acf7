#include "flm/client/RuleLines.h"

#include <algorithm>

namespace tessiva::flm {

namespace {

// Calls `line` with each line of `text`, as textLines cuts them.
template <class LineFn>
void forEachTextLine(std::string_view text, LineFn&& line) {
    size_t start = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t terminator = 0;
        if (c == '\n') {
            terminator = 1;
        } else if (c == '\r') {
            terminator = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        }
        if (terminator == 0) {
            ++i;
            continue;
        }
        line(text.substr(start, i - start));
        i += terminator;
        start = i;
    }
    if (start < n) line(text.substr(start));
}

}  // namespace

std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachTextLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

size_t textLineCount(std::string_view text) {
    size_t count = 0;
    forEachTextLine(text, [&](std::string_view) { ++count; });
    return count;
}

std::vector<std::string> activeRules(std::string_view text) {
    std::vector<std::string> rules;
    // One pass to size the list: a CR LF pair counts twice, which only over-reserves.
    rules.reserve(static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                                    [](char c) { return c == '\n' || c == '\r'; })) +
                  1);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        if (lineEnd > p) rules.emplace_back(p, static_cast<size_t>(lineEnd - p));
        p = lineEnd + 1;  // CR LF gives an empty piece between them, which is dropped
    }
    return rules;
}

}  // namespace tessiva::flm
