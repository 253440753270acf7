#include "converter/CssComments.h"

#include "converter/CssScan.h"
#include "converter/CssSelector.h"
#include "converter/CssTokenizer.h"

namespace tessiva::converter::CssComments {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// A byte that continues a name or a number.
bool isNameByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '\\' || u >= 0x80;
}

// The page script's own pseudo-classes whose argument is a selector list.
bool isScriptSelectorList(std::string_view name) { return name == "-abp-has" || name == "if" || name == "if-not"; }

class Stripper {
public:
    explicit Stripper(std::string_view text) : t_(text) {}

    Reading run() {
        Reading reading;
        out_.reserve(t_.size());
        int depth = 0;  // brackets and parentheses: a «{» inside them is no block
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '\\') {
                escape();
            } else if (c == '"' || c == '\'') {
                string(c);
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '*') {
                if (auto fault = comment()) {
                    reading.fault = std::move(fault);
                    return reading;
                }
            } else if (c == '{' && depth == 0) {
                out_.append(t_.substr(i_));
                i_ = t_.size();
            } else if (c == ':' && textArgument()) {
                continue;
            } else {
                if (c == '(' || c == '[') ++depth;
                if ((c == ')' || c == ']') && depth > 0) --depth;
                out_ += c;
                afterName_ = isNameByte(c);
                ++i_;
            }
        }
        if (!removed_) return reading;
        std::string_view text = out_;
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        reading.text = text;
        return reading;
    }

private:
    // A backslash and what it escapes: up to six hex digits and one blank, or one
    // character, all of its bytes.
    void escape() {
        out_ += t_[i_++];
        afterName_ = true;
        if (i_ >= t_.size()) return;
        if (isHex(t_[i_])) {
            for (int n = 0; n < 6 && i_ < t_.size() && isHex(t_[i_]); ++n) out_ += t_[i_++];
            if (i_ < t_.size() && isBlank(t_[i_])) {
                if (t_[i_] == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n') out_ += t_[i_++];
                out_ += t_[i_++];
            }
            return;
        }
        out_ += t_[i_++];
        while (i_ < t_.size() && (static_cast<unsigned char>(t_[i_]) & 0xC0) == 0x80) out_ += t_[i_++];
    }

    // To its closing quote; one that a line break or the end cuts is left to the readers
    // after this one, which refuse it.
    void string(char quote) {
        out_ += t_[i_++];
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '\\' && i_ + 1 < t_.size()) {
                out_.append(t_.substr(i_, 2));
                i_ += 2;
                continue;
            }
            out_ += c;
            ++i_;
            if (c == quote || c == '\n') break;
        }
        afterName_ = false;
    }

    std::optional<std::string> comment() {
        const std::size_t close = t_.find("*/", i_ + 2);
        if (close == std::string_view::npos) return "An unclosed comment in a selector";
        const std::size_t next = close + 2;
        if (afterName_ && next < t_.size() && isNameByte(t_[next]))
            return "A comment between two names in a selector: «" + std::string(t_.substr(i_, next - i_)) + "»";
        i_ = next;
        removed_ = true;
        // «div /* x */ .a» reads as «div .a»: one blank stands for both.
        if (!out_.empty() && isBlank(out_.back()))
            while (i_ < t_.size() && isBlank(t_[i_])) ++i_;
        return std::nullopt;
    }

    // At a «:»: a pseudo-class or pseudo-element whose argument is text, copied whole to
    // its closing parenthesis; false for anything else.
    bool textArgument() {
        std::size_t j = i_ + 1;
        const bool element = j < t_.size() && t_[j] == ':';
        if (element) ++j;
        const std::size_t nameStart = j;
        while (j < t_.size() && isNameByte(t_[j])) j += (t_[j] == '\\' && j + 1 < t_.size()) ? 2 : 1;
        if (j == nameStart || j >= t_.size() || t_[j] != '(') return false;
        std::string name(t_.substr(nameStart, j - nameStart));
        if (name.find('\\') != std::string::npos) {
            const auto tokens = CssTokenizer::tokenize(name).list;
            if (tokens.size() == 1) name = tokens.front().value;
        }
        if (CssSelector::takesCssArgument(name, element) || (!element && isScriptSelectorList(name))) return false;
        const std::size_t end = argumentEnd(j + 1);
        out_.append(t_.substr(i_, end - i_));
        i_ = end;
        afterName_ = false;
        return true;
    }

    // Past the «)» closing the argument that starts at j, across strings, escapes and
    // nested brackets; the end of the text when it does not close.
    std::size_t argumentEnd(std::size_t j) const {
        int depth = 1;
        const std::size_t close = CssScan::findOutsideStrings(t_, j, [&](std::size_t, char c) {
            if (c == '(') ++depth;
            return c == ')' && --depth == 0;
        });
        return close == std::string_view::npos ? t_.size() : close + 1;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::string out_;
    bool afterName_ = false;  // the last byte written continues a name or a number
    bool removed_ = false;
};

}  // namespace

Reading withoutComments(std::string_view content) {
    if (content.find("/*") == std::string_view::npos) return {};
    return Stripper(content).run();
}

}  // namespace tessiva::converter::CssComments
