#include <gtest/gtest.h>

#include "app/pipeline/conversion/UntrustedRules.h"

namespace tessiva::app {
namespace {

struct Case {
    const char* rule;
    bool allowed;
};

class UntrustedRules : public ::testing::TestWithParam<Case> {};

TEST_P(UntrustedRules, AreJudgedOnTheParsedRule) {
    EXPECT_EQ(isAllowedInUntrustedFilter(GetParam().rule), GetParam().allowed) << GetParam().rule;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedRules,
    ::testing::Values(
        // Request and response changes, by option name wherever the option stands.
        Case{"||example.org^$removeparam=utm_source", false}, Case{"||example.org^$script,removeparam=utm", false},
        Case{"||example.org^$third-party,hls=/ad/", false}, Case{"@@||example.org^$removeheader=refresh", false},
        Case{"/banner$/$replace=/a/b/", false}, Case{"||example.org^$script,third-party", true},
        Case{"||example.org^$domain=a.com|b.com", true}, Case{"||example.org/removeparam^", true},
        // Element hiding is never refused, whatever its text holds.
        Case{"example.org##div[title=\"$replace\"]", true}, Case{"example.org##.banner", true},
        // Scripts of the filter's own are refused, scriptlets are not.
        Case{"example.org#%#window.ads = false;", false}, Case{"#%#document.cookie='a=1'", false},
        Case{"example.org#@%#window.ads = false;", true},
        Case{"example.org#%#//scriptlet('set-constant', 'ads', 'false')", true},
        // Scriptlets reserved to trusted filters, however they are written.
        Case{"example.org#%#//scriptlet('trusted-set-cookie', 'a', '1')", false},
        Case{"example.org#%#//scriptlet( 'trusted-set-cookie', 'a', '1')", false},
        Case{"example.org#%#//scriptlet(\"trusted-click-element\", \"#b\")", false},
        Case{"example.org#%#//scriptlet('ubo-trusted-set-cookie', 'a', '1')", false},
        Case{"example.org#%#//scriptlet('abp-trusted-x')", false},
        Case{"example.org##+js(trusted-set-cookie, a, 1)", false},
        Case{"example.org##+js(set-constant, ads, false)", true},
        Case{"example.org#%#//scriptlet('set-trusted-flag')", true},
        Case{"example.org#$#log x; trusted-set-cookie 'a; b' 1", false},
        // A line the converter refuses (an unclosed quote) is the converter's to refuse.
        Case{"example.org#$#trusted-set-cookie 'a", true},
        // A scriptlet call that cannot be read cannot be judged.
        Case{"example.org#%#//scriptlet(trusted-x)", false},
        // Comments and directives stay.
        Case{"! $removeparam in a comment", true}, Case{"!#safari_cb_affinity(privacy)", true}, Case{"", true}));

}  // namespace
}  // namespace tessiva::app
