#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::flm::library {

// Lines of a text cut at LF, CR and CR LF; terminators dropped, a final terminator
// adds no empty line.
std::vector<std::string_view> splitLines(std::string_view text);

bool isValidUtf8(std::string_view text);
// The text with every byte that starts no UTF-8 sequence replaced by U+FFFD: what the
// messages the library answers with may hold (their strings must be UTF-8), so a row
// damaged on disk is shown marked rather than failing every read of its list.
std::string withValidUtf8(std::string text);

// The "! Key: value" lines at the top of a list.
struct FilterHeader {
    std::string title;
    std::string description;
    std::string version;
    std::string homepage;
    std::string license;
    std::string checksum;
    std::string timeUpdated;  // as the list writes it ("Last modified" or "TimeUpdated")
    int64_t expiresSeconds = 0;  // 0 when the list declares none or an unreadable one
};

FilterHeader parseHeader(const std::vector<std::string>& lines);

// "4 days", "12 hours", "1 day (update frequency)", "30 minutes"; nullopt when unreadable.
std::optional<int64_t> parseExpires(std::string_view text);

// Evaluates the expression of an "!#if" line: names, "!", "&&", "||" and parentheses.
// A name is true when it is in `trueNames`; nullopt for a malformed expression.
std::optional<bool> evaluateCondition(std::string_view expression, const std::set<std::string>& trueNames);

// Turns the text of a list into its rule lines: conditional blocks evaluated,
// "!#include" lines replaced by the lines of the included list (the resolver
// returns them, already processed, or throws), lines that are not valid UTF-8
// dropped. Other "!#" directives stay as they are.
struct PreprocessResult {
    std::vector<std::string> lines;
    size_t droppedInvalidLines = 0;
};
using IncludeResolver = std::function<std::vector<std::string>(const std::string& target)>;
PreprocessResult preprocess(std::string_view text, const std::set<std::string>& trueNames,
                            const IncludeResolver& resolveInclude);

// Throws FlmError(filter_content_is_likely_not_a_filter) for content that is not a
// filter list: binary bytes, an HTML page, nothing but blank lines, or mostly
// invalid text.
void checkLooksLikeFilter(std::string_view body);

// A line that carries no rule: empty, a "!" comment (but not a "!#" directive),
// a "# " comment, or the "[Adblock ...]" header line.
bool isCommentOrEmpty(std::string_view line);

// The rule lines of `rules` that are neither comments nor among the lines of
// `disabled`, joined with LF (no final LF).
std::string enabledRulesText(std::string_view rules, std::string_view disabled);

// Number of rule lines.
int32_t countRules(const std::vector<std::string>& lines);

// The stored form of a list of lines: each line followed by LF. Splitting it again
// gives back exactly the lines, trailing empty ones included.
std::string linesToText(const std::vector<std::string>& lines);

}  // namespace tessiva::flm::library
