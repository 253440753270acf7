/*
 * Cuts CSS text into tokens in a single pass forward. Malformed input raises no error: it becomes
 * a badString, badUrl or delim token, and text that ends inside a construct is noted in
 * `unclosed`. One cursor is shared by all the reading methods; `next` picks a reader by the first
 * character, the reader moves the cursor past its token, and `run` then stamps the byte offsets.
 * The text is not normalised beforehand, so line breaks and NUL are dealt with in place and
 * offsets always refer to the original bytes. Bracket pairing is left to the callers, who get
 * `opensBlock` and `closesBlock` for it.
 */
#include "converter/CssTokenizer.h"

namespace tessiva::converter::CssTokenizer {

namespace {

// A carriage return and a form feed end a line just as a line feed does; «\r\n» is counted as one
// break where that matters, in the escapes.
bool isNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isWhitespace(char c) { return c == ' ' || c == '\t' || isNewline(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Every byte of a non-ASCII character, and NUL (read as U+FFFD), starts a name.
bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80 ||
           c == '\0';
}
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c) || c == '-'; }
bool isNonPrintable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// Takes a valid code point; `escape` replaces surrogates and values beyond U+10FFFF before
// calling. U+00E9, for example, gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// Holds a view, so the text must outlive the object, while the tokens own their strings. Meant for
// one `run`: the cursor is not reset, and `unclosed_` is moved out at the end.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : t_(text) {}

    Tokens run() {
        Tokens out;
        while (true) {
            skipComments();
            if (i_ >= t_.size()) break;
            const std::size_t begin = i_;
            Token token = next();
            // The readers return both offsets as 0; the real ones are set here. Each reader
            // consumes at least one byte, which is what lets the loop end.
            token.begin = begin;
            token.end = i_;
            out.list.push_back(std::move(token));
        }
        out.unclosed = std::move(unclosed_);
        return out;
    }

private:
    // Past the end this returns NUL, which may also stand in the text itself; `has` is what tells
    // the two apart.
    char at(std::size_t k) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }
    bool has(std::size_t k) const { return i_ + k < t_.size(); }

    void markUnclosed(std::string what) {
        // The first report is kept. When «url(a\» ends the text, the escape is reported, and the
        // unclosed url( noticed right after it changes nothing.
        if (!unclosed_) unclosed_ = std::move(what);
    }

    void skipComments() {
        while (has(1) && at(0) == '/' && at(1) == '*') {
            const std::size_t close = t_.find("*/", i_ + 2);
            if (close == std::string_view::npos) {
                markUnclosed("An unclosed comment");
                i_ = t_.size();
                return;
            }
            i_ = close + 2;
        }
    }

    // A backslash as the very last character counts as valid; `escape` then reports it and yields
    // the replacement character.
    bool validEscape(std::size_t k) const { return has(k) && at(k) == '\\' && !(has(k + 1) && isNewline(at(k + 1))); }

    bool startsIdent(std::size_t k) const {
        if (!has(k)) return false;
        const char c = at(k);
        // A hyphen needs company: «-a» and «--» begin a name, «-5» does not.
        if (c == '-') return (has(k + 1) && (isIdentStart(at(k + 1)) || at(k + 1) == '-')) || validEscape(k + 1);
        if (isIdentStart(c)) return true;
        return validEscape(k);
    }

    bool startsNumber(std::size_t k) const {
        const char c = at(k);
        if (!has(k)) return false;
        if (c == '+' || c == '-') {
            if (has(k + 1) && isDigit(at(k + 1))) return true;
            // A sign may be followed directly by the decimal point: «+.5» is a number, «+.» is
            // not.
            return has(k + 2) && at(k + 1) == '.' && isDigit(at(k + 2));
        }
        if (c == '.') return has(k + 1) && isDigit(at(k + 1));
        return isDigit(c);
    }

    // After the backslash.
    void escape(std::string& out) {
        if (!has(0)) {
            markUnclosed("An escape at the end of the text");
            appendUtf8(out, kReplacement);
            return;
        }
        if (isHexDigit(at(0))) {
            char32_t cp = 0;
            // At most six digits are read, so the value stays within 0xFFFFFF and cannot overflow.
            for (int n = 0; n < 6 && has(0) && isHexDigit(at(0)); ++n, ++i_) {
                const char c = at(0);
                // The bit 0x20 folds the case: «F» becomes «f», and 'f' - 'a' + 10 is 15.
                cp = cp * 16 + static_cast<char32_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            // One blank after the digits belongs to the escape, and «\r\n» counts as one: «\41 b»
            // decodes to «Ab».
            if (has(0) && isWhitespace(at(0))) i_ += (at(0) == '\r' && at(1) == '\n') ? 2 : 1;
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
            appendUtf8(out, cp);
            return;
        }
        // Any other character stands for itself, all of its bytes.
        out += t_[i_++];
        while (has(0) && (static_cast<unsigned char>(at(0)) & 0xC0) == 0x80) out += t_[i_++];
    }

    // Reads as far as name characters and escapes go and returns the decoded text, which can
    // differ in length from the source. It returns an empty string when neither is at the cursor,
    // so callers test for a name first.
    std::string name() {
        std::string out;
        while (has(0)) {
            if (isIdentChar(at(0))) {
                if (at(0) == '\0')
                    appendUtf8(out, kReplacement);
                else
                    out += at(0);
                ++i_;
            } else if (validEscape(0)) {
                ++i_;
                escape(out);
            } else {
                break;
            }
        }
        return out;
    }

    // Only for tokens whose full length is already known to be in the text.
    Token simple(Type type, std::size_t length) {
        Token token{type, std::string(t_.substr(i_, length)), 0, 0};
        i_ += length;
        return token;
    }

    Token next() {
        const char c = at(0);
        if (isWhitespace(c)) {
            const std::size_t begin = i_;
            while (has(0) && isWhitespace(at(0))) ++i_;
            // A run of blanks makes one token, but a comment inside it makes two, so callers must
            // accept white-space tokens in a row.
            return {Type::whitespace, std::string(t_.substr(begin, i_ - begin)), 0, 0};
        }
        switch (c) {
            case '"':
            case '\'': return string(c);
            case '#':
                // Any name character will do after the «#», a digit included: «#1a» is a hash,
                // though «1a» could not begin a name.
                if (has(1) && (isIdentChar(at(1)) || validEscape(1))) {
                    ++i_;
                    return {Type::hash, name(), 0, 0};
                }
                return delim();
            case '(': return simple(Type::openParen, 1);
            case ')': return simple(Type::closeParen, 1);
            case ',': return simple(Type::comma, 1);
            case ':': return simple(Type::colon, 1);
            case ';': return simple(Type::semicolon, 1);
            case '[': return simple(Type::openSquare, 1);
            case ']': return simple(Type::closeSquare, 1);
            case '{': return simple(Type::openCurly, 1);
            case '}': return simple(Type::closeCurly, 1);
            case '+':
            // «.5» is a number, while the dot of «.ad» is a delim followed by an ident.
            case '.': return startsNumber(0) ? numeric() : delim();
            case '-':
                if (startsNumber(0)) return numeric();
                // Must come before the name test: «--» also begins a name, so «-->» would
                // otherwise be read as the ident «--» and a delim.
                if (at(1) == '-' && at(2) == '>' && has(2)) return simple(Type::cdc, 3);
                if (startsIdent(0)) return identLike();
                return delim();
            case '<': return t_.substr(i_).starts_with("<!--") ? simple(Type::cdo, 4) : delim();
            case '@':
                if (startsIdent(1)) {
                    ++i_;
                    return {Type::atKeyword, name(), 0, 0};
                }
                return delim();
            // A backslash before a line break is no escape and stays a delim.
            case '\\': return validEscape(0) ? identLike() : delim();
            default: break;
        }
        if (isDigit(c)) return numeric();
        if (isIdentStart(c)) return identLike();
        return delim();
    }

    Token delim() {
        Token token{Type::delim, std::string(1, at(0)), 0, 0};
        ++i_;
        return token;
    }

    // The caller has made sure that a number starts here. The value is the text as written, not a
    // computed number.
    Token numeric() {
        const std::size_t begin = i_;
        if (at(0) == '+' || at(0) == '-') ++i_;
        while (has(0) && isDigit(at(0))) ++i_;
        if (has(1) && at(0) == '.' && isDigit(at(1))) {
            ++i_;
            while (has(0) && isDigit(at(0))) ++i_;
        }
        // The «e» belongs to the number only when digits follow, perhaps after a sign: «1e3» is a
        // number, but in «1em» the «e» is left to the unit and the token is a dimension.
        if (has(1) && (at(0) == 'e' || at(0) == 'E')) {
            const std::size_t sign = (at(1) == '+' || at(1) == '-') ? 1 : 0;
            if (has(1 + sign) && isDigit(at(1 + sign))) {
                i_ += 1 + sign;
                while (has(0) && isDigit(at(0))) ++i_;
            }
        }
        if (startsIdent(0)) {
            // Called only to move the cursor past the unit; the token keeps the unit as written.
            name();
            return {Type::dimension, std::string(t_.substr(begin, i_ - begin)), 0, 0};
        }
        if (has(0) && at(0) == '%') {
            ++i_;
            return {Type::percentage, std::string(t_.substr(begin, i_ - begin)), 0, 0};
        }
        return {Type::number, std::string(t_.substr(begin, i_ - begin)), 0, 0};
    }

    static bool isUrlName(const std::string& n) {
        return n.size() == 3 && (n[0] | 0x20) == 'u' && (n[1] | 0x20) == 'r' && (n[2] | 0x20) == 'l';
    }

    // The «(» must follow the name directly: «foo (» is an ident, white space and an open
    // parenthesis. «url(a)» becomes one url token, «url("a")» a function, a string and a closing
    // parenthesis.
    Token identLike() {
        std::string n = name();
        if (!has(0) || at(0) != '(') return {Type::ident, std::move(n), 0, 0};
        ++i_;
        if (isUrlName(n)) {
            std::size_t k = 0;
            while (has(k) && isWhitespace(at(k))) ++k;
            if (!has(k) || (at(k) != '"' && at(k) != '\'')) return url();
            // A quoted address is read as a function holding a string; the blanks
            // before the quote stay for the next token.
            if (k > 0) i_ += k - 1;
        }
        return {Type::function, std::move(n), 0, 0};
    }

    // Starts after the «(» and consumes the «)» as well.
    Token url() {
        std::string value;
        while (has(0) && isWhitespace(at(0))) ++i_;
        while (true) {
            if (!has(0)) {
                markUnclosed("An unclosed url(");
                return {Type::url, std::move(value), 0, 0};
            }
            const char c = at(0);
            if (c == ')') {
                ++i_;
                return {Type::url, std::move(value), 0, 0};
            }
            // Blanks may only stand before the closing parenthesis; «url(a b)» is a bad address.
            if (isWhitespace(c)) {
                while (has(0) && isWhitespace(at(0))) ++i_;
                if (!has(0)) {
                    markUnclosed("An unclosed url(");
                    return {Type::url, std::move(value), 0, 0};
                }
                if (at(0) == ')') {
                    ++i_;
                    return {Type::url, std::move(value), 0, 0};
                }
                return badUrl();
            }
            if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) return badUrl();
            if (c == '\\') {
                if (!validEscape(0)) return badUrl();
                ++i_;
                escape(value);
                continue;
            }
            value += c;
            ++i_;
        }
    }

    Token badUrl() {
        // Swallows everything up to the next «)» so that reading resumes after it. Escapes are
        // stepped over as units, so the «\)» in «url(a b\) c)» does not end the token.
        while (has(0)) {
            if (at(0) == ')') {
                ++i_;
                return {Type::badUrl, {}, 0, 0};
            }
            if (validEscape(0)) {
                ++i_;
                std::string ignored;
                escape(ignored);
            } else {
                ++i_;
            }
        }
        markUnclosed("An unclosed url(");
        return {Type::badUrl, {}, 0, 0};
    }

    Token string(char quote) {
        ++i_;
        std::string value;
        while (true) {
            if (!has(0)) {
                markUnclosed("An unclosed string");
                return {Type::string, std::move(value), 0, 0};
            }
            const char c = at(0);
            if (c == quote) {
                ++i_;
                return {Type::string, std::move(value), 0, 0};
            }
            // The line break is left unread and becomes the next white-space token.
            if (isNewline(c)) return {Type::badString, std::move(value), 0, 0};
            if (c == '\\') {
                if (!has(1)) {
                    // A backslash at the very end adds nothing to the value; the next round
                    // reports the unclosed string.
                    ++i_;
                    continue;
                }
                if (isNewline(at(1))) {
                    // An escaped line break joins two lines and adds nothing to the value: the
                    // backslash and the break take two bytes, or three with «\r\n».
                    i_ += (at(1) == '\r' && at(2) == '\n') ? 3 : 2;
                    continue;
                }
                ++i_;
                escape(value);
                continue;
            }
            if (c == '\0')
                appendUtf8(value, kReplacement);
            else
                value += c;
            ++i_;
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::optional<std::string> unclosed_;
};

}  // namespace

Tokens tokenize(std::string_view text) { return Tokenizer(text).run(); }

bool opensBlock(Type type) {
    // The url and badUrl types are absent because such a token has already consumed its own «)»;
    // counting it would upset the pairing.
    return type == Type::function || type == Type::openParen || type == Type::openSquare || type == Type::openCurly;
}

bool closesBlock(Type type) {
    return type == Type::closeParen || type == Type::closeSquare || type == Type::closeCurly;
}

}  // namespace tessiva::converter::CssTokenizer
