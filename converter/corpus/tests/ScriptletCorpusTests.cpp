/*
 * Checks that the scriptlet lines of the packaged filter lists survive the whole way from raw text
 * to the engine. writtenArguments cuts a line with plain string code and none of the converter's
 * parsers, so its result can serve as the expected value. The test sends the same line through
 * RuleConverter, CosmeticRule and ConverterRuleParser in turn, then compares name and arguments. A
 * SyntaxError on the way counts as a refusal, tallied by message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "converter/CosmeticRule.h"
#include "converter/RuleConverter.h"
#include "converter/RuleFactory.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"
#include "converter/corpus/FilterListFiles.h"
#include "engine/ConverterRuleParser.h"

namespace tessiva::converter {
namespace {

// The arguments a «+js(…)» line gives, as its author wrote them: apart at ", " (at ","
// when no ", " stands outside quoted arguments), «\,» a comma of its argument, and an
// argument wholly in quotes (', " or `, closed by the first such quote) without them.
std::vector<std::string> writtenArguments(std::string_view line) {
    const std::size_t open = line.find("+js(");
    const std::string_view text = line.substr(open + 4, line.rfind(')') - open - 4);
    const auto isQuote = [](char c) { return c == '\'' || c == '"' || c == '`'; };
    const auto split = [&](std::string_view separator) {
        std::vector<std::string_view> parts;
        for (std::size_t at = 0;;) {
            std::size_t end = at;
            // Quotes protect an argument only when the closing one ends the text or meets a
            // separator, so 'a, b',c gives two parts, not three. The bounds test comes first
            // because a trailing separator leaves at equal to text.size().
            const std::size_t close = at < text.size() && isQuote(text[at]) ? text.find(text[at], at + 1) : text.npos;
            if (close != text.npos && (close + 1 == text.size() || text.substr(close + 1).starts_with(separator))) {
                end = close + 1;
            } else {
                // Steps over \, as one unit, so that its comma does not end the argument.
                while (end < text.size() && !text.substr(end).starts_with(separator))
                    end += text.substr(end).starts_with("\\,") ? 2 : 1;
            }
            parts.push_back(text.substr(at, end - at));
            // An empty text still gives one empty part, so parts.begin() + 1 below is valid.
            if (end >= text.size()) return parts;
            at = end + separator.size();
        }
    };
    std::vector<std::string_view> parts = split(",");
    // A part that starts with a space shows that the line separates at ", ", where a bare comma
    // belongs to its argument: a, b,c is first cut in three, then again into a and b,c.
    if (std::any_of(parts.begin() + 1, parts.end(), [](std::string_view p) { return p.starts_with(' '); }))
        parts = split(", ");
    std::vector<std::string> out;
    for (std::string_view part : parts) {
        const char quote = part.empty() ? 0 : part.front();
        // The size check leaves a lone quote as it is; otherwise the whole run of quotes goes at
        // each end.
        if (part.size() >= 2 && part.back() == quote && isQuote(quote)) {
            while (!part.empty() && part.front() == quote) part.remove_prefix(1);
            while (!part.empty() && part.back() == quote) part.remove_suffix(1);
        }
        std::string argument;
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (part.substr(i).starts_with("\\,")) ++i;
            argument += part[i];
        }
        out.push_back(std::move(argument));
    }
    return out;
}

// Every scriptlet line of the packaged lists reaches the engine's reading with the
// name and arguments the list gave, or is refused with a message: none is lost
// without a word.
TEST(ScriptletCorpus, EveryPackagedScriptletReachesTheEngineIntact) {
    const auto lists = corpus::packagedFilterLists();
    ASSERT_FALSE(lists.empty()) << "the filter lists of the blocker-extension package are missing";
    const SafariVersion version = SafariVersion::Case::safari26;
    const engine::ConverterRuleParser engineParser(version);

    std::size_t lines = 0, intact = 0, withQuotes = 0;
    std::map<std::string, std::size_t> refused;
    for (const auto& list : lists) {
        for (const auto& raw : corpus::readLines(list.path)) {
            const std::string_view line = trimWhitespace(raw);
            if (line.empty() || RuleFactory::isComment(line)) continue;
            const auto marker = findCosmeticRuleMarker(line);
            // The call must follow the marker directly: after ## the text #+js( is found at 1,
            // after #@# at 2. A failed find returns npos, also above 3, so one comparison skips
            // both kinds of line.
            if (!marker.marker || line.substr(static_cast<std::size_t>(marker.index)).find("#+js(") > 3) continue;
            const auto written = writtenArguments(line);
            if (written.size() == 1 && written.front().empty()) continue;  // «+js()»: no call at all
            ++lines;
            if (line.find('"') != std::string_view::npos) ++withQuotes;
            const auto converted = RuleConverter::convertRule(line);
            ASSERT_EQ(converted.size(), 1u) << line;
            ASSERT_TRUE(converted.front()) << line;
            try {
                const CosmeticRule rule(*converted.front(), version);
                ASSERT_TRUE(rule.isScriptlet) << line;
                const auto scriptlet = engineParser.parseScriptlet(rule.content);
                ASSERT_TRUE(scriptlet) << "the engine cannot read " << *converted.front();
                EXPECT_EQ(scriptlet->name, "ubo-" + written.front()) << line;
                EXPECT_EQ(scriptlet->args, std::vector<std::string>(written.begin() + 1, written.end())) << line;
                ++intact;
            } catch (const SyntaxError& error) {
                ASSERT_FALSE(error.message().empty());
                ++refused[error.message()];
            }
        }
    }
    std::printf("%zu scriptlet lines (%zu with a double quote): %zu intact in the engine\n", lines, withQuotes, intact);
    for (const auto& [message, count] : refused) std::printf("  refused %zu: %s\n", count, message.c_str());
    // These floors keep the test from passing on nearly empty lists or mass refusals: of 1001
    // lines, at least 901 must arrive.
    EXPECT_GT(lines, 1000u);
    EXPECT_GT(intact, lines * 9 / 10);
}

}  // namespace
}  // namespace tessiva::converter
