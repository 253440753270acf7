/*
 * Checks the public suffix lookup twice: against a small rule text parsed by the test, with plain,
 * wildcard, exception and private rules, and against the list behind PublicSuffixList. The table
 * asks both questions of each host, its suffix and its registrable domain, so that the two answers
 * are seen to agree. The last test asks from eight threads at once.
 */
#include <gtest/gtest.h>

#include "engine/PublicSuffixList.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

const char* kFixtureList = R"(// fixture
// ===BEGIN ICANN DOMAINS===
tld
co.tld
*.wild
!open.wild
公司.cn
cn
// ===END ICANN DOMAINS===
// ===BEGIN PRIVATE DOMAINS===
blogspot.tld
// ===END PRIVATE DOMAINS===
)";

// The rules are parsed at the first call and kept in a local static, so the cases share one object
// and the returned reference stays valid between them.
const PublicSuffixRules& fixture() {
    static const PublicSuffixRules rules = makePublicSuffixRules(kFixtureList);
    return rules;
}

struct Case {
    const char* host;
    // The flag beside the suffix is true when an ICANN rule decided. It is false for a private
    // rule ("blogspot.tld") and also when no rule matched and the last label was taken.
    std::optional<PublicSuffix> suffix;
    // Empty when the host is itself a suffix, as "co.tld" is, since no label is left to put in
    // front.
    std::optional<std::string> registrable;
};

class FixtureList : public ::testing::TestWithParam<Case> {};

TEST_P(FixtureList, SuffixAndRegistrableDomain) {
    const Case& c = GetParam();
    EXPECT_EQ(fixture().parsePublicSuffix(c.host), c.suffix) << c.host;
    EXPECT_EQ(fixture().effectiveTLDPlusOne(c.host), c.registrable) << c.host;
}

// Rules match whole labels, so "xco.tld" falls under "tld" and not "co.tld". Matching is by exact
// case: "A.CO.TLD" finds no rule and gets its last label. "*.wild" needs a label in front, so
// "wild" alone is unlisted, while "!open.wild" gives up its first label and leaves "wild" as the
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureList,
    ::testing::Values(Case{"co.tld", PublicSuffix{"co.tld", true}, std::nullopt},
                      Case{"a.b.co.tld", PublicSuffix{"co.tld", true}, "b.co.tld"},
                      Case{"x.blogspot.tld", PublicSuffix{"blogspot.tld", false}, "x.blogspot.tld"},
                      Case{"host.unlisted", PublicSuffix{"unlisted", false}, "host.unlisted"},
                      Case{"single", PublicSuffix{"single", false}, std::nullopt},
                      Case{"", std::nullopt, std::nullopt},
                      Case{"a.co.tld.", std::nullopt, std::nullopt},
                      Case{"192.0.2.1", PublicSuffix{"1", false}, "2.1"},
                      Case{"A.CO.TLD", PublicSuffix{"TLD", false}, "CO.TLD"},
                      Case{"y.wild", PublicSuffix{"y.wild", true}, std::nullopt},
                      Case{"x.y.wild", PublicSuffix{"y.wild", true}, "x.y.wild"},
                      Case{"open.wild", PublicSuffix{"wild", true}, "open.wild"},
                      Case{"x.open.wild", PublicSuffix{"wild", true}, "open.wild"},
                      Case{"wild", PublicSuffix{"wild", false}, std::nullopt},
                      Case{"xco.tld", PublicSuffix{"tld", true}, "xco.tld"},
                      Case{"shop.公司.cn", PublicSuffix{"公司.cn", true}, "shop.公司.cn"},
                      Case{"shop.xn--55qx5d.cn", PublicSuffix{"xn--55qx5d.cn", true}, "shop.xn--55qx5d.cn"}));

TEST(PublicSuffixRealList, StableFacts) {
    using PublicSuffixList::effectiveTLDPlusOne;
    using PublicSuffixList::parsePublicSuffix;
    EXPECT_EQ(effectiveTLDPlusOne("a.b.example.co.uk"), "example.co.uk");
    EXPECT_EQ(parsePublicSuffix("a.b.example.co.uk"), (PublicSuffix{"co.uk", true}));
    // "*.ck" with the exception "!www.ck".
    EXPECT_EQ(parsePublicSuffix("shop.example.ck"), (PublicSuffix{"example.ck", true}));
    // "example.ck" is the suffix here, so the registrable domain takes one label more, "shop".
    EXPECT_EQ(effectiveTLDPlusOne("a.shop.example.ck"), "shop.example.ck");
    EXPECT_EQ(effectiveTLDPlusOne("www.ck"), "www.ck");
    EXPECT_EQ(effectiveTLDPlusOne("a.www.ck"), "www.ck");
    // An internationalised rule, stored as written and in Punycode.
    EXPECT_EQ(effectiveTLDPlusOne("shop.xn--55qx5d.cn"), "shop.xn--55qx5d.cn");
    EXPECT_EQ(effectiveTLDPlusOne("shop.公司.cn"), "shop.公司.cn");
    EXPECT_EQ(parsePublicSuffix("a.github.io"), (PublicSuffix{"github.io", false}));
}

TEST(PublicSuffixRealList, ConcurrentFirstUseIsSafe) {
    std::vector<std::thread> threads;
    std::atomic<int> agreed{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // A thread counts only when its own answer is right, so a total of 8 means that none
            // of them saw half-built rules.
            if (PublicSuffixList::effectiveTLDPlusOne("www.example.co.uk") == "example.co.uk") ++agreed;
        });
    }
    // Joining comes first because the count is final only then, and destroying a thread that is
    // still joinable ends the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(agreed.load(), 8);
}

}  // namespace
}  // namespace tessiva::engine
