/*
 * Runs real filter lists through the whole conversion and lets the machine's WebKit judge the
 * result. The lines of a list are grouped, converted to JSON and compiled, while the counts the
 * converter reports are checked against each other and against a separate run of its stages
 * without a limit. The newest-version test also collects one selector per syntactic shape in a map
 * shared by its lists, and compiles those selectors singly once every list has been through. The
 * older-version tests convert one list each and collect nothing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "converter/AffinityRulesGrouper.h"
#include "converter/CssSelector.h"
#include "converter/ContentBlockerConverter.h"
#include "converter/StringUtils.h"
#include "converter/corpus/FilterListFiles.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// Every list on the newest version; the largest list once more on each older version
// (a case each, so that test shards share them), which keeps the run to a few minutes
// under the sanitizers.
std::vector<std::pair<corpus::FilterListFile, SafariVersion>> newestVersionRuns() {
    std::vector<std::pair<corpus::FilterListFile, SafariVersion>> runs;
    for (const auto& list : corpus::packagedFilterLists()) runs.emplace_back(list, SafariVersion(C::safari26));
    return runs;
}

const std::vector<C> kOlderVersions{C::safari13, C::safari14, C::safari15, C::safari16, C::safari16_4};

// The entries the conversion compiled before any limit, by the same stages.
std::int64_t compiledEntries(const std::vector<std::string>& lines, SafariVersion version) {
    ErrorsCounter counter;
    // Only the Safari half of the split is filtered and compiled; the advanced half adds nothing
    // to this count.
    const auto split = ContentBlockerConverter::splitSafariAndAdvancedRules(RuleFactory::createRules(lines, version, &counter));
    BlockerEntryFactory factory(counter, version);
    return static_cast<std::int64_t>(
        Compiler(factory).compile(RuleFactory::filterOutExceptions(split.safari, version)).size());
}

// The syntax a selector uses: its pseudo-classes and pseudo-elements, combinators,
// attribute forms and simple-selector kinds, as a sorted set.
std::string shapeOf(std::string_view selector) {
    // Names and values are left out, so selectors that differ only in them share a shape: both
    // "a.b:not(.c)" and "p.q:not(.r)" give "( ) . :not( type ". Every branch of the loop below
    // moves i forward by at least one, which is what makes it end on malformed input too.
    std::set<std::string> parts;
    auto identEnd = [&](std::size_t j) {
        while (j < selector.size()) {
            const auto c = static_cast<unsigned char>(selector[j]);
            if (c == '\\') {
                // An escape takes the next character with it, so ".a\:b" is read as one class and
                // not as a class and a pseudo-class.
                j += 2;
            } else if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
                ++j;
            } else {
                break;
            }
        }
        // An escape at the very end steps one past the selector, hence the clamp.
        return std::min(j, selector.size());
    };
    bool afterSpace = false;
    for (std::size_t i = 0; i < selector.size();) {
        const char c = selector[i];
        const bool startsCompound = c != ' ' && c != '>' && c != '+' && c != '~' && c != ',' && c != ')';
        if (afterSpace && startsCompound) parts.insert("descendant");
        afterSpace = false;
        if (c == ' ') {
            afterSpace = true;
            ++i;
        } else if (c == ':') {
            // Skips one colon or two, while the name is cut from i, so ":before" and "::before"
            // remain different parts.
            const std::size_t start = selector.find_first_not_of(':', i);
            const std::size_t end = identEnd(start);
            std::string name(selector.substr(i, end - i));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char x) { return std::tolower(x); });
            // The parenthesis marks the functional form, which keeps ":host" apart from ":host(".
            if (end < selector.size() && selector[end] == '(') name += '(';
            parts.insert(std::move(name));
            i = end;
        } else if (c == '[') {
            std::size_t end = i + 1;
            char quote = 0;
            while (end < selector.size() && (quote || selector[end] != ']')) {
                // A bracket inside quotes does not close the attribute, and an escaped quote does
                // not close the string, so both are stepped over here.
                if (selector[end] == '\\') ++end;
                else if (quote && selector[end] == quote) quote = 0;
                else if (!quote && (selector[end] == '"' || selector[end] == '\'')) quote = selector[end];
                ++end;
            }
            const std::string_view inside = selector.substr(i + 1, end - i - 1);
            std::string form = "[";
            // The bare "=" comes last because the other operators contain it. An operator found
            // after the first double quote belongs to the value: in [href="a*=b"] the "*=" is
            // passed over and the form becomes "[=]". Without an operator the form stays "[]".
            for (std::string_view op : {"~=", "|=", "^=", "$=", "*=", "="})
                if (const auto at = inside.find(op); at != std::string_view::npos && inside.find('"') > at) {
                    form += op;
                    break;
                }
            // The case flag is part of the syntax, so [type="a" i] gives "[= i]", a shape of its
            // own.
            if (inside.ends_with(" i") || inside.ends_with(" s")) form += inside.substr(inside.size() - 2);
            parts.insert(form + "]");
            i = end + 1;
        } else if (c == '.' || c == '#') {
            parts.insert(std::string(1, c));
            i = identEnd(i + 1);
        } else if (c == '\\' || std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            parts.insert("type");
            i = identEnd(i);
        } else {
            // What is left, such as parentheses, commas, combinators and digits, counts as one
            // part per character.
            parts.insert(std::string(1, c));
            ++i;
        }
    }
    if (selector.find('\\') != std::string_view::npos) parts.insert("escape");
    std::string shape;
    for (const auto& part : parts) shape += part + " ";
    return shape;
}

// Compiles each shape's first selector alone in one hiding entry. WebKit skips an entry
// whose selector it cannot parse, and refuses a list left without entries: that is how
// a dropped selector shows.
void expectWebKitKeepsEveryShape(const platform::ContentFilterCompiler& webkit,
                                 const std::map<std::string, std::string>& representatives) {
    int refused = 0;
    for (const auto& [shape, selector] : representatives) {
        nlohmann::json entry = {{"trigger", {{"url-filter", ".*"}}},
                                {"action", {{"type", "css-display-none"}, {"selector", selector}}}};
        const auto outcome = webkit.compile("shape", nlohmann::json::array({entry}).dump());
        // Each refusal is counted, but only the first 30 are reported in full, so a widespread
        // failure does not flood the log.
        if (!outcome.ok && refused++ < 30)
            ADD_FAILURE() << "WebKit drops the selector «" << selector << "» (shape: " << shape << "): " << outcome.error;
    }
    std::printf("%zu selector shapes compiled by WebKit one by one, %d dropped\n", representatives.size(), refused);
}

// Converts `list` for `version` as the pipeline does and has WebKit compile each blocker;
// with `shapes`, gathers the syntax of every selector sent.
void expectConvertsAndCompiles(const platform::ContentFilterCompiler& webkit, const corpus::FilterListFile& list,
                               SafariVersion version, std::map<std::string, std::string>* shapes) {
    // The checks below are shared by many runs; the trace tells which list and version a failure
    // belongs to.
    SCOPED_TRACE(list.name + " " + version.debugDescription());
    // The pipeline's path: the list is one group of the general blocker.
    const auto grouped = AffinityRulesGrouper::group({{ContentBlockerType::general, corpus::readLines(list.path)}});
    for (const auto& [blocker, lines] : grouped) {
        if (lines.empty()) continue;
        const auto result = ContentBlockerConverter().convertArray(lines, version, true);

        // A failed ASSERT leaves only this function: the list's remaining blockers are skipped,
        // but the caller goes on to the next list.
        ASSERT_TRUE(isValidUTF8(result.safariRulesJSON));
        const auto json = nlohmann::json::parse(result.safariRulesJSON);
        ASSERT_TRUE(json.is_array());
        // With no rules the text must equal the fixed empty result, so its entries are not
        // compared with the count, nor are its selectors gathered further down.
        if (result.safariRulesCount > 0)
            EXPECT_EQ(static_cast<std::int64_t>(json.size()), result.safariRulesCount);
        else
            EXPECT_EQ(result.safariRulesJSON, ConversionResult::EMPTY_RESULT_JSON);
        if (shapes && result.safariRulesCount > 0) {
            for (const auto& entry : json) {
                // The entry is const, and reading a missing key from a const JSON object is
                // undefined, so the key is tested first.
                if (!entry["action"].contains("selector")) continue;
                const auto list = entry["action"]["selector"].get<std::string>();
                // One entry can carry a comma-separated list; it is split so that each selector
                // gets its own shape. try_emplace keeps the selector that came first, also across
                // lists.
                for (auto selector : CssSelector::splitList(list)) shapes->try_emplace(shapeOf(selector), selector);
            }
        }
        EXPECT_LE(result.safariRulesCount, version.rulesLimit());
        // Nothing may vanish uncounted: if 130 entries compile and the limit lets 100 through, the
        // result must report 100 rules and 30 discarded.
        EXPECT_EQ(result.safariRulesCount + result.discardedSafariRules, compiledEntries(lines, version));
        // The line breaks on both sides make the whole line match; without the last one, a size of
        // 12 would also be found in 123.
        EXPECT_NE(result.description().find(fmt::format("\n* JSON size: {}\n", result.safariRulesJSON.size())),
                  std::string::npos);
        EXPECT_LE(result.sourceSafariCompatibleRulesCount, result.sourceRulesCount);
        if (result.advancedRulesText) {
            EXPECT_TRUE(isValidUTF8(*result.advancedRulesText));
        }

        // Only the WebKit compile is timed. The time is printed and not checked, so a slow machine
        // does not fail the test.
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

TEST(ConversionCorpus, PackagedListsConvertAndWebKitCompilesThem) {
    const auto runs = newestVersionRuns();
    // Without this check a machine that lacks the package would pass with nothing tested.
    ASSERT_GE(runs.size(), 4u) << "the filter lists of the blocker-extension package are missing";
    // Declared before the compiler that uses the folder, so it is destroyed after it.
    testing::TempDir store;
    const platform::ContentFilterCompiler webkit(store.path() / "store");
    std::map<std::string, std::string> shapes;  // shape -> its first selector
    // This machine's WebKit is the newest: it judges the newest target's selectors.
    for (const auto& [list, version] : runs) expectConvertsAndCompiles(webkit, list, version, &shapes);
    expectWebKitKeepsEveryShape(webkit, shapes);
}

class ConversionCorpusOlderVersion : public ::testing::TestWithParam<C> {};

TEST_P(ConversionCorpusOlderVersion, TheLargestListConvertsAndWebKitCompilesIt) {
    const auto lists = corpus::packagedFilterLists();
    // The list is picked by its name; sizes are not compared.
    const auto largest = std::find_if(lists.begin(), lists.end(), [](const auto& list) { return list.name == "EasyList"; });
    ASSERT_NE(largest, lists.end()) << "the filter lists of the blocker-extension package are missing";
    testing::TempDir store;
    const platform::ContentFilterCompiler webkit(store.path() / "store");
    expectConvertsAndCompiles(webkit, *largest, SafariVersion(GetParam()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachOlderVersion, ConversionCorpusOlderVersion, ::testing::ValuesIn(kOlderVersions),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a description of "16.4" becomes "v16_4".
                             auto name = "v" + SafariVersion(info.param).description();
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
}  // namespace tessiva::converter
