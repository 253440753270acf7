/*
 * Converts filter rules for a range of Safari versions and hands the resulting JSON to a WebKit
 * content-filter compiler, so the judge is WebKit and not a copy of its rules. The shared lists
 * supply the target versions and the rule shapes, and the fixture supplies a compiler with a
 * temporary store. Since a whole list is compiled at once, a single entry WebKit refuses is enough
 * to fail a test.
 */
#include <gtest/gtest.h>

#include "converter/ContentBlockerConverter.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// The tests below loop over this list, so a version missing here is not covered. The static is
// built on the first call and lives on, which keeps the returned reference valid.
const std::vector<SafariVersion>& allVersions() {
    static const std::vector<SafariVersion> versions{C::safari13, C::safari14,   C::safari15,
                                                     C::safari16, C::safari16_4, C::safari26};
    return versions;
}

// One rule of every shape the factory writes: resource types and load contexts per
// version, methods, wildcard, regular-expression and mixed domains, $path, merged
// hiding, exceptions of every bucket, and the domains WebKit wants lower-case.
const std::vector<std::string>& everyShape() {
    // These rules are converted together in one call, so some matter only beside their neighbours:
    // .wide and .wide2 share having no domain, .site and .site2 share a.example. Backslashes are
    // doubled for C++, so "\\." reaches the converter as "\.". A new output shape of the converter
    // needs a rule here to be tested against WebKit.
    static const std::vector<std::string> rules{
        "||ads.example^$third-party,image,script",
        "||ads.example^$~script,~third-party",
        "||ads.example^$websocket",
        "||ads.example^$xhr,other,websocket,font,ping,media,stylesheet",
        "||ads.example^$subdocument,third-party",
        "||ads.example^$~subdocument",
        "||ads.example^$popup",
        "/banner^$match-case",
        "/ad[0-9]+\\.js/$domain=a.example|b.example",
        "/ads\\-banner\\:x\\=y\\_z[\\-_]\\.js/$image",
        "||ads.example^$domain=shop.*|c.example",
        "||ads.example^$domain=~shop.*|~c.example",
        "||0.0.0.0^$third-party,domain=~0.0.0.0|~127.0.0.1|~[::1]|~[::]|~localhost",
        "||ads.example^$domain=/^x[0-9]+\\.example$/",
        "||ads.example^$method=post|get",
        "||ads.example^$important",
        "@@||ads.example^$important",
        "@@||ads.example/x$elemhide",
        "@@||ads.example/x$generichide",
        "@@||a.example^$specifichide",
        "@@||ads.example^$document",
        "@@||ads.example/x$document",
        "@@||ads.example/y",
        "@@||a.example^$urlblock",
        "*$script,3p,domain=a.example,denyallow=x.example|y.example",
        "ads.js$script,important,from=a.example,denyallow=x.example",
        "##.wide",
        "##.wide2",
        "a.example##.site",
        "a.example##.site2",
        "Upper.Example##.site",
        "B.example,~Sub.B.Example##.mixed",
        "a.example,~b.a.example,c.example##.mixed2",
        "~Excluded.example##.generic",
        "[$path=/page]a.example##.path",
        "[$path=/^\\/page/]a.example##.path2",
        "shop.*##.wildcard",
        "/^y[0-9]+\\.example$/##.regexdomain",
        "/^y[0-9]+\\.example$/,c.example##.mixedpattern",
        "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444##.idn",
        "||\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444^",
        "a.example##.quote\\\"d",
        "a.example##.\u00e9l\u00e9ment",
        "a.example##div /* c */ .comment",
        "a.example##.sm\\:hidden:h\\over",
    };
    return rules;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and compiler.
class ConverterOutputAgainstWebKit : public ::testing::Test {
protected:
    platform::ContentFilterCompiler::Result compile(const std::string& json) { return compiler_.compile("rules", json); }

private:
    // Must stay declared before compiler_: members are initialised in this order and destroyed in
    // reverse, so the folder's path is available when the compiler is built and the folder object
    // outlives it.
    testing::TempDir dir_;
    platform::ContentFilterCompiler compiler_{dir_.path() / "store"};
};

TEST_F(ConverterOutputAgainstWebKit, PlaceholderCompiles) {
    const auto outcome = compile(std::string(ConversionResult::EMPTY_RESULT_JSON));
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST_F(ConverterOutputAgainstWebKit, EveryShapeCompilesOnEveryVersion) {
    for (SafariVersion version : allVersions()) {
        const auto result = ContentBlockerConverter().convertArray(everyShape(), version, true);
        // Guards against an empty success: if the converter dropped nearly all rules, the little
        // that was left might still compile.
        EXPECT_GT(result.safariRulesCount, 10) << version;
        const auto outcome = compile(result.safariRulesJSON);
        // The JSON is part of the message because WebKit judges the list as a whole, and the
        // offending entry has to be looked up in it.
        EXPECT_TRUE(outcome.ok) << version << ": " << outcome.error << "\n" << result.safariRulesJSON;
    }
}

// One user rule with an upper-case domain, or a byte no host name has, must not make
// WebKit refuse the blocker.
TEST_F(ConverterOutputAgainstWebKit, UpperCaseUserDomainsDoNotBreakTheFile) {
    for (SafariVersion version : allVersions()) {
        const auto result = ContentBlockerConverter().convertArray(
            std::vector<std::string>{"Example.com##.ad", "||ads.example^$domain=~Example.COM", "news|.example##.ad"},
            version);
        // Of the three rules, the two with upper-case letters must survive as entries, and only
        // the one with "|" in its host name is counted as an error. Checking both counts shows
        // that the list compiles because the domains were handled, not because the rules were
        // thrown away.
        EXPECT_EQ(result.safariRulesCount, 2) << version;
        EXPECT_EQ(result.errorsCount, 1) << version;
        const auto outcome = compile(result.safariRulesJSON);
        EXPECT_TRUE(outcome.ok) << version << ": " << outcome.error;
    }
    // What an unchecked domain would do: WebKit refuses the whole file.
    EXPECT_FALSE(compile(R"([{"trigger":{"url-filter":".*","if-domain":["*Example.com"]},)"
                         R"("action":{"type":"css-display-none","selector":".ad"}}])")
                     .ok);
}

}  // namespace
}  // namespace tessiva::converter
