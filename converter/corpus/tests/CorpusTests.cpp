/*
 * Parses each packaged list once for every version, checks the rules that come out and prints a
 * table for comparing versions. While the factory runs, a logger hook sorts its diagnostics by
 * message, with one count per version. Exceptions are then filtered out, and the numbers of rules,
 * errors and kept rules are stored in version order. That order is shared by the histogram, the
 * tallies and the table header, so an index means the same version in all of them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "converter/ConverterLogger.h"
#include "converter/RuleFactory.h"
#include "converter/StringUtils.h"
#include "converter/corpus/FilterListFiles.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// The position in this vector is the column in the report and the index into each count vector, so
// its order must not change during a run.
const std::vector<SafariVersion>& allVersions() {
    static const std::vector<SafariVersion> versions{C::safari13,  C::safari14, C::safari15,
                                                     C::safari16,  C::safari16_4, C::safari26,
                                                     SafariVersion::latest(27)};
    return versions;
}

// "(RuleFactory) - Unexpected error: kind(message: "…") while creating rule from: …" to the message.
std::string firstFailure(std::string_view diagnostic) {
    const std::string_view open = "(message: \"";
    const auto start = diagnostic.find(open);
    const auto end = diagnostic.find("\") while creating rule from: ");
    // A diagnostic of another form is kept whole, so it still gets a row in the histogram.
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) return std::string(diagnostic);
    // The text between the two markers: in E(message: "bad") while creating rule from: … the
    // opening marker is at 1 and 11 long and the closing one is at 15, which leaves 15 - 1 - 11 =
    // 3 characters.
    std::string message(diagnostic.substr(start + open.size(), end - start - open.size()));
    // 87 bytes and three dots make 90 again. Long messages that share those 87 bytes fall into one
    // histogram row.
    if (message.size() > 90) message = message.substr(0, 87) + "...";
    return message;
}

TEST(Corpus, PackagedListsParseForEveryVersion) {
    const auto lists = corpus::packagedFilterLists();
    ASSERT_GE(lists.size(), 4u) << "the filter lists of the blocker-extension package are missing";

    for (const auto& list : lists) {
        const auto lines = corpus::readLines(list.path);
        // Blank lines and comments cannot become rules, so they are kept out of the number the
        // success rate is measured against.
        std::size_t candidates = 0;
        for (const auto& line : lines) {
            const auto trimmed = trimWhitespace(line);
            if (!trimmed.empty() && !RuleFactory::isComment(trimmed)) ++candidates;
        }
        // message -> count per version
        std::map<std::string, std::vector<std::int64_t>> histogram;
        std::vector<std::int64_t> errors, rules, kept;
        for (std::size_t v = 0; v < allVersions().size(); ++v) {
            const SafariVersion version = allVersions()[v];
            ErrorsCounter counter;
            std::vector<RulePtr> created;
            {
                // The hook lives only in this block, around createRules, and ends before the
                // filtering below.
                Logger::ScopedHook hook([&](std::string_view diagnostic) {
                    auto& counts = histogram[firstFailure(diagnostic)];
                    // Gives a new message a zero for each version and changes nothing later on. A
                    // message first seen at v = 3 thus ends up as 0 0 0 1 0 0 0 after one hit.
                    counts.resize(allVersions().size());
                    ++counts[v];
                });
                created = RuleFactory::createRules(lines, version, &counter);
            }
            for (const auto& rule : created) {
                ASSERT_FALSE(rule->ruleText().empty());
                ASSERT_TRUE(isValidUTF8(rule->ruleText()));
                if (const auto* network = rule->asNetwork()) {
                    // A network rule may lack a regular expression only if it has no URL text
                    // either.
                    ASSERT_TRUE(network->urlRegExpSource.has_value() || network->urlRuleText.empty()) << rule->ruleText();
                }
                if (const auto* cosmetic = rule->asCosmetic()) {
                    ASSERT_FALSE(cosmetic->content.empty());
                }
            }
            const auto filtered = RuleFactory::filterOutExceptions(created, version);
            // Filtering may drop rules but never add any.
            ASSERT_LE(filtered.size(), created.size());
            errors.push_back(counter.getCount());
            rules.push_back(static_cast<std::int64_t>(created.size()));
            kept.push_back(static_cast<std::int64_t>(filtered.size()));
            // Real lists are written for blockers like this one: most lines must parse.
            EXPECT_GT(static_cast<double>(created.size()), 0.5 * static_cast<double>(candidates))
                << list.name << " " << version.debugDescription();
        }

        // The empty cell is as wide as the row labels, so the versions stand above their own
        // columns.
        std::string report = fmt::format("\n== {} ({} lines, {} rule lines)\n{:>10}", list.name, lines.size(),
                                         candidates, "");
        for (const auto& version : allVersions()) report += fmt::format("{:>9}", version.description());
        auto row = [&](std::string_view label, const std::vector<std::int64_t>& values) {
            report += fmt::format("\n{:>10}", label);
            for (auto value : values) report += fmt::format("{:>9}", value);
        };
        row("rules", rules);
        row("errors", errors);
        row("kept", kept);
        report += "\n  first failures (count per version):";
        std::vector<std::pair<std::string, std::vector<std::int64_t>>> sorted(histogram.begin(), histogram.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            // The 0LL start value makes the sum run in long long; a plain 0 would add up in int.
            const auto sum = [](const auto& counts) { return std::accumulate(counts.begin(), counts.end(), 0LL); };
            // Most frequent first, and equal totals by message: counts of 2 1 and 0 3 both sum to
            // 3, so the text decides and the order is the same on every run.
            return sum(a.second) != sum(b.second) ? sum(a.second) > sum(b.second) : a.first < b.first;
        });
        const std::size_t shown = std::min<std::size_t>(sorted.size(), 25);
        for (std::size_t i = 0; i < shown; ++i) {
            report += "\n  ";
            for (auto count : sorted[i].second) report += fmt::format("{:>7}", count);
            report += "  " + sorted[i].first;
        }
        if (sorted.size() > shown) report += fmt::format("\n  … {} more messages", sorted.size() - shown);
        std::printf("%s\n", report.c_str());
    }
}

}  // namespace
}  // namespace tessiva::converter
