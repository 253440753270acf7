/*
 * Turns the raw text of a filter list into rule lines and header fields, and filters and counts
 * stored rules. A downloaded body first passes checkLooksLikeFilter; preprocess then evaluates its
 * conditional blocks and splices in includes through the caller's resolver, and parseHeader and
 * countRules work on the lines that result. No state is kept between calls. The views that
 * splitLines returns point into the caller's text, so that text must outlive them.
 */
#include "flm/library/FilterText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_set>

#include "flm/library/Error.h"

namespace tessiva::flm::library {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// substr clamps to the length of `s`, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool iequals(std::string_view a, std::string_view b) {
    // The casts matter for bytes above 0x7F: where char is signed they are negative, and tolower
    // is undefined for such values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool istartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Recursive-descent evaluation of "!#if" expressions; depth bounded by the text.
class ConditionParser {
public:
    ConditionParser(std::string_view text, const std::set<std::string>& names) : text_(text), names_(names) {}

    // The three levels bind from loosest to tightest, so "a || b && !c" reads as a || (b && (!c)).
    // A nullopt from a level ends the parse, and text left over after a complete expression, as in
    // "a b", is malformed too.
    std::optional<bool> parse() {
        auto value = orExpr(0);
        skipSpace();
        if (!value || pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Keeps a long run of "!" or "(" from exhausting the stack: 64 nested ones are accepted, the
    // 65th makes unary return nullopt.
    static constexpr int kMaxDepth = 64;

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool take(std::string_view token) {
        skipSpace();
        if (text_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    std::optional<bool> orExpr(int depth) {
        auto left = andExpr(depth);
        while (left && take("||")) {
            // Parsed before the values are combined, even when the left side is already true: pos_
            // has to move past the right side, and a malformed one must still fail the whole
            // expression.
            auto right = andExpr(depth);
            if (!right) return std::nullopt;
            left = *left || *right;
        }
        return left;
    }
    std::optional<bool> andExpr(int depth) {
        auto left = unary(depth);
        while (left && take("&&")) {
            auto right = unary(depth);
            if (!right) return std::nullopt;
            left = *left && *right;
        }
        return left;
    }
    std::optional<bool> unary(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        if (take("!")) {
            auto v = unary(depth + 1);
            if (!v) return std::nullopt;
            return !*v;
        }
        if (take("(")) {
            auto v = orExpr(depth + 1);
            if (!v || !take(")")) return std::nullopt;
            return v;
        }
        skipSpace();
        const size_t start = pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
                ++pos_;
            } else {
                break;
            }
        }
        if (pos_ == start) return std::nullopt;
        // The lookup is case-sensitive, and an unknown name is false rather than an error. Words
        // such as "true" get no special treatment; they count only if they are in the set.
        return names_.count(std::string(text_.substr(start, pos_ - start))) > 0;
    }

    std::string_view text_;
    const std::set<std::string>& names_;
    size_t pos_ = 0;
};

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair, so "a\r\nb" gives "a" and "b" without an empty line
        // between them.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.substr(start));
    return lines;
}

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when none starts there.
size_t utf8SequenceAt(const unsigned char* s, size_t n, size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; returning here also keeps the reads of
    // s[i + k] below inside the buffer.
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 130 to 8364, which
        // is U+20AC. The finished value is needed for the range checks below: C0 80 has the right
        // bit patterns but yields 0, an overlong form.
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8SequenceAt(s, text.size(), i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string withValidUtf8(std::string text) {
    if (isValidUtf8(text)) return text;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8SequenceAt(s, text.size(), i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Moves on by one byte, not by the length the lead byte announced, so a valid
            // character right after a broken lead byte survives. A truncated E2 82 therefore
            // becomes two U+FFFD marks.
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

std::optional<int64_t> parseExpires(std::string_view text) {
    text = trim(text);
    int64_t number = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The upper limit keeps the multiplications below far from overflow: 10,000,000 days are
    // 864,000,000,000 seconds. Digits that do not fit int64_t are already reported through `ec`.
    if (ec != std::errc() || number <= 0 || number > 10'000'000) return std::nullopt;
    std::string_view unit = trim(text.substr(static_cast<size_t>(ptr - text.data())));
    const auto space = unit.find_first_of(" \t(");
    if (space != std::string_view::npos) unit = unit.substr(0, space);
    // A bare number means days, so "4" gives 345600. For "1 day (update frequency)" the unit was
    // cut to "day" above, giving 86400; prefix matching lets "days" pass as well.
    if (unit.empty() || istartsWith(unit, "day")) return number * 86400;
    if (istartsWith(unit, "hour")) return number * 3600;
    if (istartsWith(unit, "minute")) return number * 60;
    return std::nullopt;
}

FilterHeader parseHeader(const std::vector<std::string>& lines) {
    FilterHeader header;
    size_t scanned = 0;
    for (const std::string& raw : lines) {
        if (++scanned > 200) break;
        std::string_view line = trim(raw);
        if (line.empty() || istartsWith(line, "[adblock")) continue;
        if (line.front() != '!') break;  // the header ends with the first rule
        line.remove_prefix(1);
        // The first colon separates key and value, so a value may hold further colons, as an
        // address does.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        const std::string value(trim(line.substr(colon + 1)));
        // The first non-empty value wins; a repeated key further down cannot replace it. The three
        // spellings of the update time share one field and therefore this rule.
        auto setOnce = [&](std::string& field) {
            if (field.empty()) field = value;
        };
        if (iequals(key, "Title")) setOnce(header.title);
        else if (iequals(key, "Description")) setOnce(header.description);
        else if (iequals(key, "Version")) setOnce(header.version);
        else if (iequals(key, "Homepage")) setOnce(header.homepage);
        else if (iequals(key, "License") || iequals(key, "Licence")) setOnce(header.license);
        else if (iequals(key, "Checksum")) setOnce(header.checksum);
        else if (iequals(key, "TimeUpdated") || iequals(key, "Last modified") || iequals(key, "Last updated")) setOnce(header.timeUpdated);
        else if (iequals(key, "Expires") && header.expiresSeconds == 0) header.expiresSeconds = parseExpires(value).value_or(0);
    }
    return header;
}

std::optional<bool> evaluateCondition(std::string_view expression, const std::set<std::string>& trueNames) {
    return ConditionParser(expression, trueNames).parse();
}

PreprocessResult preprocess(std::string_view text, const std::set<std::string>& trueNames,
                            const IncludeResolver& resolveInclude) {
    PreprocessResult result;
    // Each open "!#if" records whether its enclosing block is active and whether
    // its own branch is.
    struct Frame {
        bool parentActive;
        bool branchActive;
        bool inElse;
    };
    std::vector<Frame> stack;
    // Looking at the top frame is enough, because parentActive was taken from this same check when
    // the frame was pushed and so already covers the outer blocks.
    auto active = [&] { return stack.empty() || (stack.back().parentActive && stack.back().branchActive); };

    for (std::string_view line : splitLines(text)) {
        if (!isValidUtf8(line)) {
            ++result.droppedInvalidLines;
            continue;
        }
        const std::string_view trimmed = trim(line);
        if (startsWith(trimmed, "!#if ") || trimmed == "!#if") {
            const bool parent = active();
            // A malformed condition selects neither branch's rules as true: the block is skipped.
            const bool value = evaluateCondition(trimmed.substr(4), trueNames).value_or(false);
            // Pushed even inside a skipped block, so that the inner "!#endif" closes this block
            // and not the enclosing one.
            stack.push_back({parent, value, false});
            continue;
        }
        if (trimmed == "!#else") {
            // A stray "!#else", or a second one in the same block, is ignored; without inElse the
            // second would switch the first branch on again.
            if (!stack.empty() && !stack.back().inElse) {
                stack.back().branchActive = !stack.back().branchActive;
                stack.back().inElse = true;
            }
            continue;
        }
        if (trimmed == "!#endif") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        // Comes after the conditional directives, which must be followed in skipped blocks too,
        // and before the include, so that an include in an inactive block never reaches the
        // resolver, which may download it.
        if (!active()) continue;
        if (startsWith(trimmed, "!#include ")) {
            const std::string target(trim(trimmed.substr(10)));
            if (!target.empty() && resolveInclude) {
                // The returned lines are spliced in without another pass. That matters when the
                // loader's resolver hands back the "!#include" line itself for a failed include:
                // it stays as text and is not resolved again.
                auto included = resolveInclude(target);
                result.lines.insert(result.lines.end(), std::make_move_iterator(included.begin()),
                                    std::make_move_iterator(included.end()));
            }
            continue;
        }
        result.lines.emplace_back(line);
    }
    return result;
}

void checkLooksLikeFilter(std::string_view body) {
    if (body.find('\0') != std::string_view::npos) throw errors::notAFilter("The content holds binary data");
    // Skips the bytes of a UTF-8 byte order mark along with blanks, so a markup page that starts
    // with one still shows its "<" first.
    size_t start = body.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start == std::string_view::npos) throw errors::notAFilter("The content is empty");
    const std::string_view head = body.substr(start, 1024);
    if (head.front() == '<') {
        std::string lower(head);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("<html") != std::string::npos || lower.find("<!doctype") != std::string::npos ||
            lower.find("<?xml") != std::string::npos)
            throw errors::notAFilter("The content is a markup document");
    }
    size_t lines = 0;
    size_t invalid = 0;
    for (std::string_view line : splitLines(body)) {
        if (line.empty()) continue;
        ++lines;
        if (!isValidUtf8(line)) ++invalid;
    }
    // Exactly half is still accepted: of 10 non-empty lines, 5 invalid ones pass and 6 are
    // refused. Accepted bodies lose their invalid lines later, in preprocess.
    if (lines > 0 && invalid * 2 > lines) throw errors::notAFilter("The content is mostly not text");
}

bool isCommentOrEmpty(std::string_view line) {
    line = trim(line);
    if (line.empty()) return true;
    if (line.front() == '!') return !startsWith(line, "!#");
    // The space is what marks a comment here; a line such as "##.banner" has none after the first
    // "#" and counts as a rule.
    if (line == "#" || startsWith(line, "# ")) return true;
    return line.front() == '[' && line.back() == ']' && istartsWith(line, "[adblock");
}

int32_t countRules(const std::vector<std::string>& lines) {
    int32_t count = 0;
    // isCommentOrEmpty does not treat "!#" directives as comments, so they are excluded
    // separately; an include left in place as its line adds nothing to the count.
    for (const auto& line : lines)
        if (!isCommentOrEmpty(line) && !startsWith(trim(line), "!#")) ++count;
    return count;
}

std::string enabledRulesText(std::string_view rules, std::string_view disabledText) {
    std::unordered_set<std::string_view> disabled;
    for (auto line : splitLines(disabledText)) disabled.insert(line);
    std::string out;
    out.reserve(rules.size());
    for (auto line : splitLines(rules)) {
        // Disabled lines match by their exact bytes, so a difference in surrounding blanks keeps a
        // rule enabled. "!#" directives pass through to the output.
        if (isCommentOrEmpty(line) || disabled.count(line)) continue;
        if (!out.empty()) out.push_back('\n');
        out.append(line);
    }
    return out;
}

std::string linesToText(const std::vector<std::string>& lines) {
    size_t size = 0;
    // The extra one is the LF, written after the last line as well: "a" and "" become "a\n\n",
    // which splitLines turns back into the same two lines.
    for (const auto& l : lines) size += l.size() + 1;
    std::string out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line;
        out.push_back('\n');
    }
    return out;
}

}  // namespace tessiva::flm::library
