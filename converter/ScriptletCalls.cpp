/*
 * Splits the argument text of three call syntaxes into strings, each with its own scanner.
 * quotedArguments and snippetCalls share readQuoted, which decodes a quoted stretch and moves the
 * caller's index past it; jsArguments goes through splitJs, which leaves quotes in place. The
 * first two throw on broken quoting, while jsArguments takes an unmatched quote as ordinary text.
 */
#include "converter/ScriptletCalls.h"

#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::ScriptletCalls {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

enum class Quoted { closed, unclosed, escapeAtEnd };

// The quoted text opening at `i` (its quote there) into `out`; `i` ends past the closing
// quote. A backslash before the closing quote or a backslash stands for that character,
// before anything else for itself.
Quoted readQuoted(std::string_view text, std::size_t& i, std::string& out) {
    // Text is appended to `out`, never cleared first: snippetCalls relies on this to join quoted
    // and bare pieces into one argument.
    const char quote = text[i++];
    while (i < text.size()) {
        const char c = text[i];
        if (c == quote) {
            ++i;
            return Quoted::closed;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) return Quoted::escapeAtEnd;
            const char next = text[i + 1];
            // Between single quotes «\'» gives a bare quote, while «\d» keeps its backslash, so
            // regular expressions in arguments survive.
            if (next != quote && next != '\\') out += '\\';
            out += next;
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return Quoted::unclosed;
}

bool isJsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// `text` apart at `separator`, «\,» a comma, a quoted argument whole. `blankAfter`: a
// separator was followed by a blank.
std::vector<std::string> splitJs(std::string_view text, std::string_view separator, bool* blankAfter = nullptr) {
    std::vector<std::string> parts;
    std::string current;
    bool atStart = true;
    const auto appendDecoded = [&](std::string_view piece) {
        for (std::size_t k = 0; k < piece.size(); ++k) {
            if (piece[k] == '\\' && k + 1 < piece.size() && piece[k + 1] == ',') ++k;
            current += piece[k];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        if (atStart && isJsQuote(text[i])) {
            atStart = false;
            // Only the first matching quote is tried, and it counts only when the text ends or a
            // separator follows. In «'a' + b» neither holds, so the opening quote is read as an
            // ordinary character.
            const std::size_t close = text.find(text[i], i + 1);
            if (close != std::string_view::npos &&
                (close + 1 == text.size() || text.substr(close + 1).starts_with(separator))) {
                appendDecoded(text.substr(i, close + 1 - i));
                i = close + 1;
                continue;
            }
        }
        atStart = false;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
            current += ',';
            i += 2;
        } else if (text.substr(i).starts_with(separator)) {
            const std::size_t after = i + separator.size();
            // Only noted here; jsArguments uses it to choose the separator for a second pass.
            if (blankAfter && after < text.size() && text[after] == ' ') *blankAfter = true;
            parts.push_back(std::move(current));
            current.clear();
            i += separator.size();
            atStart = true;
        } else {
            current += text[i++];
        }
    }
    // The last part is added even when empty, so an empty text gives one empty argument and a
    // trailing separator adds one.
    parts.push_back(std::move(current));
    return parts;
}

}  // namespace

std::vector<std::string> quotedArguments(std::string_view text) {
    std::vector<std::string> args;
    std::string buffer;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Runs of commas and blanks add no arguments; an empty one has to be written as a pair of
        // quotes.
        if (c == ',' || c == ' ') {
            ++i;
            continue;
        }
        if (c != '\'' && c != '"') throw SyntaxError::invalidRule("Invalid arguments string");
        // readQuoted appends, so the previous argument must go first.
        buffer.clear();
        switch (readQuoted(text, i, buffer)) {
            case Quoted::closed: break;
            case Quoted::unclosed: throw SyntaxError::invalidRule("Unmatched quotes in scriptlet arguments");
            case Quoted::escapeAtEnd: throw SyntaxError::invalidRule("Invalid escape sequence in matching arguments");
        }
        // Text that is not UTF-8 cannot reach a page.
        if (isValidUTF8(buffer)) args.push_back(buffer);
    }
    return args;
}

std::vector<std::string> jsArguments(std::string_view text) {
    // ", " apart when one stands outside quoted arguments and escapes, else ",".
    bool commaBlank = false;
    // For «a, b,c» this pass gives three parts but sees the blank, and the second pass gives "a"
    // and "b,c". For «a,b» the first result stands.
    std::vector<std::string> parts = splitJs(text, ",", &commaBlank);
    return commaBlank ? splitJs(text, ", ") : parts;
}

// The `written` views point into `text`, which must outlive the returned calls.
std::vector<SnippetCall> snippetCalls(std::string_view text) {
    std::vector<SnippetCall> calls;
    SnippetCall call;
    std::string argument;
    bool inArgument = false;
    std::size_t callStart = 0;
    const auto endArgument = [&] {
        // The flag, not the length, decides whether there is an argument, so a pair of quotes with
        // nothing inside still counts as an empty one.
        if (inArgument) call.arguments.push_back(std::move(argument));
        // A moved-from string has unspecified content, so it is cleared before the next argument
        // is appended.
        argument.clear();
        inArgument = false;
    };
    const auto endCall = [&](std::size_t end) {
        endArgument();
        // Stretches between semicolons that hold no argument are dropped here.
        if (!call.arguments.empty()) {
            std::string_view written = text.substr(callStart, end - callStart);
            while (!written.empty() && isBlank(written.front())) written.remove_prefix(1);
            while (!written.empty() && isBlank(written.back())) written.remove_suffix(1);
            call.written = written;
            calls.push_back(std::move(call));
        }
        call = SnippetCall{};
        // One past the ";" that ended this call, so `written` never includes it.
        callStart = end + 1;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (isBlank(c)) {
            endArgument();
            ++i;
        } else if (c == ';') {
            endCall(i);
            ++i;
        } else if (c == '\'' || c == '"') {
            inArgument = true;
            // Adds to the current argument without ending it: «ab'c d'e» is the single argument
            // "abc de".
            if (readQuoted(text, i, argument) != Quoted::closed)
                throw SyntaxError::invalidRule("Unclosed quote in the arguments of a snippet");
        } else if (c == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == ';' ||
                    isBlank(text[i + 1]))) {
            inArgument = true;
            argument += text[i + 1];
            i += 2;
        } else {
            inArgument = true;
            argument += c;
            ++i;
        }
    }
    // The last call has no ";" after it to end it.
    endCall(text.size());
    return calls;
}

std::string_view firstWord(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && (isBlank(text[begin]) || text[begin] == ';')) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !isBlank(text[end]) && text[end] != ';') ++end;
    // Quotes and escapes are not decoded, and a text of only blanks and semicolons gives an empty
    // view.
    return text.substr(begin, end - begin);
}

}  // namespace tessiva::converter::ScriptletCalls
