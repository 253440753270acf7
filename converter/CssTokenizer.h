#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::CssTokenizer {

// The tokens of CSS Syntax Level 3. Comments are dropped, as a browser drops them.
enum class Type {
    ident,
    function,   // «name(»; the «(» belongs to the token
    atKeyword,  // «@name»
    hash,       // «#name»
    string,
    badString,  // a string cut by a line break
    url,        // «url(unquoted)»; «url("…")» is a function and a string
    badUrl,
    delim,
    number,
    percentage,
    dimension,
    whitespace,
    cdo,  // «<!--»
    cdc,  // «-->»
    colon,
    semicolon,
    comma,
    openSquare,
    closeSquare,
    openParen,
    closeParen,
    openCurly,
    closeCurly,
};

struct Token {
    Type type;
    // Escapes decoded: the name of an ident, function, at-keyword or hash, the text of a
    // string or url, the character of a delim; the text as written otherwise.
    std::string value;
    std::size_t begin;  // byte offsets of the token in the text
    std::size_t end;
};

struct Tokens {
    std::vector<Token> list;
    // A comment, string or url that the text's end closes, or an escape at the very end:
    // a browser reads them, but whatever follows in the same style sheet joins them.
    std::optional<std::string> unclosed;
};

Tokens tokenize(std::string_view text);

// True for the tokens that open a block: «(», «[», «{» and a function.
bool opensBlock(Type type);
// True for «)», «]» and «}».
bool closesBlock(Type type);

}  // namespace tessiva::converter::CssTokenizer
