#include <gtest/gtest.h>

#include "converter/ContentBlockerConverter.h"
#include "engine/ConverterRuleParser.h"
#include "engine/WebExtension.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

using Strings = std::vector<std::string>;

// A container over a temporary folder with the converter's parser for Safari 16.4.
class ConverterRuleParserTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir{"engine-converter"};
    WebExtension container{dir.path(),
                           std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4)};
    WebExtension::BuildReport report;
};

TEST_F(ConverterRuleParserTest, ConverterRulesBuildAndAnswer) {
    container.buildFilterEngine(
        "example.org#$#.banner { display: none !important; }\n"
        "example.org#?#div:has(> .ad)\n"
        "example.org#%#//scriptlet('set-constant', 'ads', 'false')\n"
        "example.org#%#window.tracking = false;\n"
        "||blocked.test^\n"
        "@@||example.org/clean^$elemhide\n",
        &report);
    EXPECT_EQ(report.rulesCount, 5u);
    auto page = container.lookup("https://www.example.org/news", std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->css, Strings{".banner { display: none !important; }"});
    EXPECT_EQ(page->extendedCss, Strings{"div:has(> .ad)"});
    EXPECT_EQ(page->js, Strings{"window.tracking = false;"});
    EXPECT_EQ(page->scriptlets, (std::vector<Scriptlet>{{"set-constant", {"ads", "false"}}}));
    auto clean = container.lookup("https://example.org/clean/page", std::nullopt);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->css.empty());
    EXPECT_TRUE(clean->extendedCss.empty());
    EXPECT_EQ(clean->js.size(), 1u);
}

// A removal comes back as extended CSS, which the page script applies; in `css` it
// would be a style sheet rule without effect.
TEST_F(ConverterRuleParserTest, RemovalRulesAnswerAsExtendedCss) {
    container.buildFilterEngine(
        "example.org##.b {remove:true;}\n"
        "example.org#$#.c { remove: true; }\n"
        "example.org##.d {color: red}\n",
        &report);
    auto page = container.lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->extendedCss, (Strings{".b {remove:true;}", ".c { remove: true; }"}));
    EXPECT_EQ(page->css, Strings{".d {color: red}"});
}

// What the converter keeps of a style rule is what the page gets: a style block without
// the declarations a browser drops, CSS that ends in a comment as CSS.
TEST_F(ConverterRuleParserTest, StyleRulesReachThePageAsABrowserKeepsThem) {
    const auto converted = converter::ContentBlockerConverter().convertArray(
        Strings{"example.org##div:style(width: 90px !important; !important; overflow: hidden !important)",
                "example.org#$#p.x { color: red } /* x */"},
        converter::SafariVersion::Case::safari16_4, true);
    ASSERT_TRUE(converted.advancedRulesText);
    container.buildFilterEngine(*converted.advancedRulesText, &report);
    auto page = container.lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->css, (Strings{"div { width: 90px !important; overflow: hidden !important }",
                                  "p.x { color: red } /* x */"}));
    EXPECT_TRUE(page->scriptlets.empty());
}

// A scriptlet call the parser cannot read would be skipped at every page: the build
// reports it instead of storing it.
TEST_F(ConverterRuleParserTest, UnreadableScriptletIsReportedNotStored) {
    container.buildFilterEngine(
        "example.org#%#//scriptlet(log)\n"
        "example.org#%#//scriptlet(\"log\", \"{\\\"type\\\":1}\")\n",
        &report);
    EXPECT_EQ(report.rulesCount, 1u);
    EXPECT_EQ(report.unreadableScriptlets, Strings{"example.org#%#//scriptlet(log)"});
    auto page = container.lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->scriptlets, (std::vector<Scriptlet>{{"log", {R"({"type":1})"}}}));
}

TEST_F(ConverterRuleParserTest, EngineSuffixListServesTheConverter) {
    auto lookup = enginePublicSuffixLookup();
    EXPECT_EQ(lookup->parsePublicSuffix("a.b.example.co.uk"), (converter::PublicSuffix{"co.uk", true}));
    EXPECT_EQ(lookup->parsePublicSuffix(""), std::nullopt);
}

}  // namespace
}  // namespace tessiva::engine
