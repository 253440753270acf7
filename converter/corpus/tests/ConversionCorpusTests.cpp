#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "converter/AffinityRulesGrouper.h"
#include "converter/ContentBlockerConverter.h"
#include "converter/StringUtils.h"
#include "converter/corpus/FilterListFiles.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// Every list on the newest version; the largest list once more on each older version,
// which keeps the run to a few minutes under the sanitizers.
std::vector<std::pair<corpus::FilterListFile, SafariVersion>> matrix() {
    std::vector<std::pair<corpus::FilterListFile, SafariVersion>> runs;
    const auto lists = corpus::packagedFilterLists();
    for (const auto& list : lists) runs.emplace_back(list, SafariVersion(C::safari26));
    for (const auto& list : lists) {
        if (list.name != "EasyList") continue;
        for (C version : {C::safari13, C::safari14, C::safari15, C::safari16, C::safari16_4})
            runs.emplace_back(list, SafariVersion(version));
    }
    return runs;
}

// The entries the conversion compiled before any limit, by the same stages.
std::int64_t compiledEntries(const std::vector<std::string>& lines, SafariVersion version) {
    ErrorsCounter counter;
    const auto split = ContentBlockerConverter::splitSafariAndAdvancedRules(RuleFactory::createRules(lines, version, &counter));
    BlockerEntryFactory factory(counter, version);
    return static_cast<std::int64_t>(
        Compiler(factory).compile(RuleFactory::filterOutExceptions(split.safari, version)).size());
}

TEST(ConversionCorpus, PackagedListsConvertAndWebKitCompilesThem) {
    const auto runs = matrix();
    ASSERT_GE(runs.size(), 4u) << "the filter lists of the blocker-extension package are missing";
    testing::TempDir store;
    const platform::ContentFilterCompiler webkit(store.path());

    for (const auto& [list, version] : runs) {
        SCOPED_TRACE(list.name + " " + version.debugDescription());
        // The pipeline's path: the list is one group of the general blocker.
        const auto grouped =
            AffinityRulesGrouper::group({{ContentBlockerType::general, corpus::readLines(list.path)}});
        for (const auto& [blocker, lines] : grouped) {
            if (lines.empty()) continue;
            const auto result = ContentBlockerConverter().convertArray(lines, version, true);

            ASSERT_TRUE(isValidUTF8(result.safariRulesJSON));
            const auto json = nlohmann::json::parse(result.safariRulesJSON);
            ASSERT_TRUE(json.is_array());
            if (result.safariRulesCount > 0)
                EXPECT_EQ(static_cast<std::int64_t>(json.size()), result.safariRulesCount);
            else
                EXPECT_EQ(result.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
            EXPECT_LE(result.safariRulesCount, version.rulesLimit());
            EXPECT_EQ(result.safariRulesCount + result.discardedSafariRules, compiledEntries(lines, version));
            EXPECT_NE(result.description().find(fmt::format("\n* JSON size: {}\n", result.safariRulesJSON.size())),
                      std::string::npos);
            EXPECT_LE(result.sourceSafariCompatibleRulesCount, result.sourceRulesCount);
            if (result.advancedRulesText) {
                EXPECT_TRUE(isValidUTF8(*result.advancedRulesText));
            }

            const auto started = std::chrono::steady_clock::now();
            const auto outcome = webkit.compile("corpus", result.safariRulesJSON);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_TRUE(outcome.ok) << outcome.error;
            std::printf("%-16s %-16s blocker %d: %7lld rules, %7lld entries, %6lld discarded, %7lld errors, "
                        "%6lld advanced, %9zu bytes; WebKit %.1f s\n",
                        list.name.c_str(), version.debugDescription().c_str(), ContentBlockerTypes::rawValue(blocker),
                        static_cast<long long>(result.sourceRulesCount), static_cast<long long>(result.safariRulesCount),
                        static_cast<long long>(result.discardedSafariRules), static_cast<long long>(result.errorsCount),
                        static_cast<long long>(result.advancedRulesCount), result.safariRulesJSON.size(), seconds);
        }
    }
}

}  // namespace
}  // namespace tessiva::converter
