// Arbitrary bytes as filter-list lines: parsing, exceptions and scriptlet splitting
// must never crash, whatever the lines hold.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "converter/RuleFactory.h"
#include "converter/ScriptletParser.h"
#include "converter/SyntaxError.h"

using namespace tessiva::converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const SafariVersion versions[] = {SafariVersion::Case::safari13, SafariVersion::Case::safari14,
                                             SafariVersion::Case::safari15, SafariVersion::Case::safari16,
                                             SafariVersion::Case::safari16_4, SafariVersion::Case::safari26};
    // One byte of the input is spent on the version; the same version must go to createRules and
    // filterOutExceptions.
    const SafariVersion version = versions[data[0] % 6];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Runs one step past the last byte so that text after the final line feed is pushed too:
    // "a\nb" gives a and b, "a\n" gives a and an empty line. The end test must come before
    // text[i], which would read out of range there.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    ErrorsCounter counter;
    const auto rules = RuleFactory::createRules(lines, version, &counter);
    const auto kept = RuleFactory::filterOutExceptions(rules, version);
    // Exceptions can only take rules away, so a longer result is a failure.
    if (kept.size() > rules.size()) __builtin_trap();
    for (const auto& rule : kept) {
        // Only scriptlet rules are split again, and a SyntaxError is an accepted answer for them.
        if (const auto* cosmetic = rule->asCosmetic(); cosmetic && cosmetic->isScriptlet) {
            try {
                (void)ScriptletParser::parse(cosmetic->content);
            } catch (const SyntaxError&) {
            }
        }
    }
    return 0;
}
