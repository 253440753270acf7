#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "converter/ContentBlockerConverter.h"
#include "converter/corpus/FilterListFiles.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// Real rules with a few bytes changed, inserted or removed: whatever the converter
// writes for them, WebKit must accept, since one refused entry loses the whole file.
TEST(MutatedRulesAgainstWebKit, EveryWrittenEntryCompiles) {
    std::vector<std::string> pool;
    for (const auto& list : corpus::packagedFilterLists())
        for (auto& line : corpus::readLines(list.path))
            if (!line.empty() && line[0] != '!') pool.push_back(std::move(line));
    ASSERT_FALSE(pool.empty()) << "the filter lists of the blocker-extension package are missing";

    std::mt19937 random(20261214);
    const std::string alphabet = "|^$*~,#@/[]()\\=.-_:?'\"{}+ aZ\xc3\xa9";
    std::vector<std::string> rules;
    for (int i = 0; i < 6000; ++i) {
        std::string rule = pool[random() % pool.size()];
        for (unsigned m = random() % 4; m > 0 && !rule.empty(); --m) {
            const std::size_t at = random() % rule.size();
            switch (random() % 3) {
                case 0: rule[at] = alphabet[random() % alphabet.size()]; break;
                case 1: rule.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                default: rule.erase(at, 1); break;
            }
        }
        rules.push_back(std::move(rule));
    }

    testing::TempDir store;
    const platform::ContentFilterCompiler webkit(store.path() / "store");
    for (SafariVersion version : {SafariVersion(C::safari14), SafariVersion(C::safari16_4), SafariVersion(C::safari26)}) {
        const auto result = ContentBlockerConverter().convertArray(rules, version);
        const auto outcome = webkit.compile("mutated", result.safariRulesJSON);
        if (outcome.ok) continue;
        // Name the refused entries, one compile per entry. WebKit skips an entry with
        // an invalid selector, so each goes with the placeholder rule: a file left
        // empty would be refused for that alone.
        const auto entries = nlohmann::json::parse(result.safariRulesJSON);
        const std::string_view placeholder = ConversionResult::EMPTY_RESULT_JSON;
        int shown = 0;
        for (const auto& entry : entries) {
            const std::string one = std::string(placeholder.substr(0, placeholder.size() - 1)) + "," + entry.dump() + "]";
            const auto single = webkit.compile("one", one);
            if (!single.ok && shown++ < 20) ADD_FAILURE() << version << " WebKit refuses " << one << ": " << single.error;
        }
        if (shown == 0) ADD_FAILURE() << version << " WebKit refuses the file: " << outcome.error;
    }
}

}  // namespace
}  // namespace tessiva::converter
