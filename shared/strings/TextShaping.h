#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

using TextAttributes = std::map<std::string, std::string>;

// Text with attributes over byte ranges of its UTF-8 form.
struct AttributedText {
    struct Run {
        size_t location;
        size_t length;
        TextAttributes attributes;
    };
    std::string text;
    std::vector<Run> runs;  // the base run first, then the emphasised ones in text order
};

// 'Press *Save* now' becomes 'Press Save now' with 'Save' carrying the emphasis
// attributes over the base ones; '**' has no match and stays.
AttributedText attributedAsterisks(std::string_view text, const TextAttributes& baseAttributes,
                                   const TextAttributes& asterisksAttributes);

// Split at newlines and commas, trim each piece, drop empty ones.
std::vector<std::string> params(std::string_view text);

// The first character (grapheme) in upper or lower case (full case mapping), the rest unchanged.
std::string capitalizedFirstLetter(std::string_view text);
std::string lowercasedFirstLetter(std::string_view text);

std::string stringWithSuffix(std::string_view text, std::string_view suffix);
std::string stringWithoutSuffix(std::string_view text, std::string_view suffix);

// True when the whole text is one link (a web address, a bare domain, an e-mail
// address); a sentence that contains one is not.
bool isValidURL(std::string_view text);

}  // namespace tessiva
