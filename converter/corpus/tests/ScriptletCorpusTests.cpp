#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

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
    const std::string text(line.substr(open + 4, line.rfind(')') - open - 4));
    const auto split = [&](const std::string& separator) {
        const std::regex argument(R"(^(?:(['"`])(?:(?!\1).)*\1(?=)" + separator + R"(|$)|(?:\\,|(?!)" + separator +
                                  R"().)*))");
        std::vector<std::string> parts;
        for (std::size_t at = 0;;) {
            std::smatch match;
            const std::string rest = text.substr(at);
            std::regex_search(rest, match, argument);
            parts.push_back(match.str());
            at += match.length();
            if (at >= text.size() || text.compare(at, separator.size(), separator) != 0) break;
            at += separator.size();
        }
        return parts;
    };
    std::vector<std::string> parts = split(",");
    if (std::any_of(parts.begin() + 1, parts.end(), [](const std::string& p) { return p.starts_with(' '); }))
        parts = split(", ");
    std::vector<std::string> out;
    for (std::string_view part : parts) {
        const char quote = part.empty() ? 0 : part.front();
        if (part.size() >= 2 && part.back() == quote && (quote == '\'' || quote == '"' || quote == '`')) {
            while (!part.empty() && part.front() == quote) part.remove_prefix(1);
            while (!part.empty() && part.back() == quote) part.remove_suffix(1);
        }
        out.push_back(std::regex_replace(std::string(part), std::regex(R"(\\,)"), ","));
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
    EXPECT_GT(lines, 1000u);
    EXPECT_GT(intact, lines * 9 / 10);
}

}  // namespace
}  // namespace tessiva::converter
