/*
 * Shapes short texts: marks emphasis, splits parameter lists, changes the case of a first letter,
 * adds or removes suffixes and recognises links. The functions keep no state between calls apart
 * from regular expressions that are compiled once, on first use. Lengths and positions are in
 * bytes, not characters.
 */
#include "shared/strings/TextShaping.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "shared/strings/CharacterSlicing.h"

namespace tessiva {

AttributedText attributedAsterisks(std::string_view text, const TextAttributes& baseAttributes,
                                   const TextAttributes& asterisksAttributes) {
    // The shortest match wins, so "*a* b *c*" holds two emphasised parts. The dot does not match a
    // line feed, so emphasis cannot run across lines.
    static const RE2 emphasis(R"(\*(.+?)\*)");
    AttributedText result;
    std::vector<AttributedText::Run> emphasised;
    re2::StringPiece rest(text.data(), text.size());
    re2::StringPiece inner;
    while (true) {
        // `rest` and `inner` point into the caller's text, so the plain part before a match is the
        // span between two pointers.
        const char* before = rest.data();
        if (!RE2::FindAndConsume(&rest, emphasis, &inner)) break;
        // The match starts at the asterisk in front of `inner`.
        const char* matchStart = inner.data() - 1;
        result.text.append(before, matchStart);
        // The location is taken before the inner text is appended and counts without asterisks:
        // 'Press *Save* now' gives location 6 and length 4.
        emphasised.push_back({result.text.size(), inner.size(), asterisksAttributes});
        result.text.append(inner.data(), inner.size());
    }
    result.text.append(rest.data(), rest.size());
    // Added only now because its length is that of the finished text.
    result.runs.push_back({0, result.text.size(), baseAttributes});
    for (auto& run : emphasised) result.runs.push_back(std::move(run));
    return result;
}

std::vector<std::string> params(std::string_view text) {
    static constexpr std::string_view kSpace = " \t\n\r\v\f";
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        const auto first = piece.find_first_not_of(kSpace);
        if (first != std::string_view::npos) {
            piece = piece.substr(first, piece.find_last_not_of(kSpace) - first + 1);
            result.emplace_back(piece);
        }
        // With no separator left, `end` is the text's size and this step passes it, which ends the
        // loop. The empty piece inside "\r\n" is dropped above.
        start = end + 1;
    }
    return result;
}

namespace {
template <class Map>
std::string mapFirstLetter(std::string_view text, Map map) {
    // An empty text has no first character to take.
    if (text.empty()) return std::string();
    const std::string first = *characterAt(text, 0);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(first);
    map(unicode);
    std::string mapped;
    unicode.toUTF8String(mapped);
    // The rest is cut by the old byte size because mapping may change the length: "ßa" in upper
    // case becomes "SSa".
    return mapped + std::string(text.substr(first.size()));
}
}  // namespace

std::string capitalizedFirstLetter(std::string_view text) {
    // The root locale keeps the result independent of the user's language, so "i" becomes "I"
    // under Turkish settings too.
    return mapFirstLetter(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

std::string lowercasedFirstLetter(std::string_view text) {
    return mapFirstLetter(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

std::string stringWithSuffix(std::string_view text, std::string_view suffix) {
    if (text.ends_with(suffix)) return std::string(text);
    return std::string(text) + std::string(suffix);
}

std::string stringWithoutSuffix(std::string_view text, std::string_view suffix) {
    // Removes one occurrence only: "a.b.b" without ".b" is "a.b".
    if (!suffix.empty() && text.ends_with(suffix)) return std::string(text.substr(0, text.size() - suffix.size()));
    return std::string(text);
}

bool isValidURL(std::string_view text) {
    static const RE2 link = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        return RE2(
            R"((?:[a-z][a-z0-9+.-]*://[^\s/?#]+[^\s]*))"
            R"(|(?:mailto:)?[a-z0-9._%+-]+@(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})"
            R"(|(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}(?::[0-9]{1,5})?(?:[/?#][^\s]*)?)",
            options);
    }();
    return !text.empty() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), link);
}

}  // namespace tessiva
