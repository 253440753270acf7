#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::ScriptletCalls {

// The one reader of scriptlet and snippet calls, in the three ways rules write them. A
// separator inside quotes, or escaped, is part of its argument in each.

// The arguments of «//scriptlet(…)», between its parentheses: each quoted with ' or ",
// with commas and blanks between them. Inside quotes a backslash before the closing
// quote or a backslash stands for that character, before anything else for itself.
// Throws SyntaxError::invalidRule.
std::vector<std::string> quotedArguments(std::string_view text);

// The arguments of «+js(…)», between its parentheses, each as written: apart at ", " (at
// "," when no ", " stands outside quotes), where «\,» is a comma of its argument. An
// argument that opens with ', " or ` and whose first such quote after that ends it is
// quoted: separators inside belong to it, and the quotes stay for the caller to strip.
// Never fails.
std::vector<std::string> jsArguments(std::string_view text);

// One call of a snippet rule: the text as written, and its name and arguments.
struct SnippetCall {
    std::string_view written;
    std::vector<std::string> arguments;
};

// The calls of a snippet rule, apart at ";", each of arguments apart at blanks. Quotes
// (' or ") keep blanks and ";" in their argument, and the quoting may start anywhere in
// it; inside them a backslash escapes as in «//scriptlet(…)», outside it stands for the
// quote, backslash, blank or ";" after it and for itself before anything else. An empty
// call (";;", a trailing ";") is none. Throws SyntaxError::invalidRule on an unclosed
// quote.
std::vector<SnippetCall> snippetCalls(std::string_view text);

// The first word of a snippet text, apart at the blanks and ";" that part its calls,
// before any quote is read: what decides whether the text calls a snippet at all.
std::string_view firstWord(std::string_view text);

}  // namespace tessiva::converter::ScriptletCalls
