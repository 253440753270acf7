/*
 * These tests turn rule objects into a rules file, build a FilterEngine over it and compare the
 * cosmetic texts found for a URL. Exceptions show up indirectly, by the texts they remove. Other
 * tests serialise the index, cut or alter its bytes and load it again, since an index is usable
 * only with the rules file whose record offsets it names. The last test repeats queries from
 * several threads against answers gathered by one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/FilterEngine.h"
#include "engine/RegexCache.h"
#include "engine/tests/TestHelpers.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

using testing::cosmeticRule;

// Leaves cosmeticContent unset, so such a rule would appear as "<network>" if it leaked into a
// result. The regex is passed apart from the pattern; nullopt means that no regex is checked.
FilterRule exceptionRule(std::int64_t action, std::string pattern, std::optional<std::string> regex,
                         std::uint8_t priority = FilterRule::PRIORITY_NETWORK) {
    FilterRule r;
    r.action = Action(action);
    r.urlPattern = std::move(pattern);
    r.urlRegex = std::move(regex);
    r.priority = priority;
    return r;
}

class FilterEngineTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir{"engine-index"};

    // A rules file written straight from rule objects.
    std::shared_ptr<FilterRuleStorage> storageOf(const std::vector<FilterRule>& rules) {
        bytes::Buffer file;
        bytes::putBytes(file, "FRS0");
        bytes::putU32LE(file, static_cast<std::uint32_t>(rules.size()));
        for (const auto& r : rules) {
            auto record = r.toData();
            bytes::putU32LE(file, static_cast<std::uint32_t>(record.size()));
            file.insert(file.end(), record.begin(), record.end());
        }
        std::string name = "rules" + std::to_string(++files_) + ".bin";
        dir.write(name, std::string(file.begin(), file.end()));
        return FilterRuleStorage::open(dir / name);
    }

    std::shared_ptr<FilterEngine> engineOf(const std::vector<FilterRule>& rules) {
        return FilterEngine::build(storageOf(rules));
    }

    static std::vector<std::string> contents(const std::vector<RuleRef>& rules) {
        std::vector<std::string> out;
        for (const auto& r : rules) out.push_back(r->cosmeticContent.value_or("<network>"));
        return out;
    }

    std::vector<std::string> find(const FilterEngine& engine, const std::string& url, bool subdocument = false,
                                  bool thirdParty = false) {
        return contents(engine.findAll({url, subdocument, thirdParty}));
    }

    // Returns the message of a FilterEngineError, or "loaded" when none is thrown; other
    // exceptions pass through and fail the test. Without a storage argument the index is checked
    // against an empty rules file.
    std::string indexError(const bytes::Buffer& data, std::shared_ptr<FilterRuleStorage> storage = nullptr) {
        try {
            FilterEngine::fromIndexData(storage ? storage : storageOf({}), data);
        } catch (const FilterEngineError& e) {
            return e.what();
        }
        return "loaded";
    }

    // Number of the latest rules file, which lets a test find and change the file behind the
    // storage it has just made.
    int files_ = 0;
};

using Strings = std::vector<std::string>;

TEST_F(FilterEngineTest, IndexErrorsComeInCheckOrder) {
    // One rule for each part of the index: the first goes by domain, the second by shortcut, and
    // the third has neither and lands in the tail.
    const std::vector<FilterRule> rules = {cosmeticRule(Action::cssInject, "a", {"a.test"}),
                                           exceptionRule(Action::disableCSS, "||ads.test^", "ads\\.test"),
                                           cosmeticRule(Action::cssInject, "tail")};
    auto engine = engineOf(rules);
    bytes::Buffer good = engine->indexData();
    // The layout is magic (4), domain size (4), d bytes, shortcut size (4), s bytes, tail count
    // (4), tail entries. So the shortcut size sits at 8 + d and the tail count at 12 + d + s.
    const std::uint32_t d = bytes::getU32LE(good.data() + 4);
    const std::uint32_t s = bytes::getU32LE(good.data() + 8 + d);
    ASSERT_EQ(bytes::getU32LE(good.data() + 12 + d + s), 1u);
    auto cut = [&](std::size_t n) { return bytes::Buffer(good.begin(), good.begin() + n); };

    // Each cut ends one byte before the field under test is complete, so the checks ahead of it
    // pass. The rules file is empty here, so these errors must come before any lookup of the rules
    // named.
    EXPECT_EQ(indexError(cut(3)), "Index file too small to contain magic bytes.");
    EXPECT_EQ(indexError(testing::hex("46 49 4C 55")), "File magic mismatch.");
    EXPECT_EQ(indexError(cut(7)), "Not enough bytes to read domainData size.");
    EXPECT_EQ(indexError(cut(8 + d - 1)), "Not enough bytes to read domain trie data.");
    EXPECT_EQ(indexError(cut(12 + d - 1)), "Not enough bytes to read shortcutsData size.");
    EXPECT_EQ(indexError(cut(12 + d + s - 1)), "Not enough bytes to read shortcuts trie data.");
    EXPECT_EQ(indexError(cut(16 + d + s - 1)), "Not enough bytes to read tailIndices count.");
    EXPECT_EQ(indexError(cut(good.size() - 1)), "Not enough bytes to read all tailIndices.");

    bytes::Buffer extra = good;
    extra.push_back(0);
    // Bytes after the last tail entry are ignored. The matching rules file is needed because this
    // load gets as far as checking the rule references.
    EXPECT_EQ(indexError(extra, storageOf(rules)), "loaded");

    // The index is whole but names rules that this rules file does not hold: the
    // rules file of another build, or one cut short.
    EXPECT_EQ(indexError(good, storageOf({rules[0]})).rfind("Index names a rule at ", 0), 0u);
    std::vector<FilterRule> others = rules;
    // The text grows from 1 to 40 bytes, so later records start 39 bytes further on and the old
    // offsets no longer name record starts.
    others[0].cosmeticContent = std::string(40, 'x');  // every later record moves
    EXPECT_EQ(indexError(good, storageOf(others)).rfind("Index names a rule at ", 0), 0u);

    bytes::Buffer damagedDomains = good;
    damagedDomains[8] = 0xFF;  // the domain root claims 255 children
    EXPECT_EQ(indexError(damagedDomains), "Domain trie data is damaged.");
    bytes::Buffer damagedShortcuts = good;
    // Offset 12 + d is the first byte of the shortcut trie, just as 8 is that of the domain trie.
    damagedShortcuts[12 + d] = 0xFF;
    EXPECT_EQ(indexError(damagedShortcuts), "Shortcuts trie data is damaged.");

    // Sizes near 2^32 must not wrap around.
    bytes::Buffer hugeSize = good;
    // In 32 bits, 8 + 0xFFFFFFF8 is 0, which would pass a check against the file size.
    bytes::setU32LE(hugeSize, 4, 0xFFFFFFF8u);
    EXPECT_EQ(indexError(hugeSize), "Not enough bytes to read domain trie data.");
}

TEST_F(FilterEngineTest, MissingIndexFileThrowsTheReadingError) {
    // A file that can't be read is reported as a system error, apart from FilterEngineError, which
    // covers bad contents.
    EXPECT_THROW(FilterEngine::load(storageOf({}), dir / "missing.bin"), std::system_error);
}

TEST_F(FilterEngineTest, BuiltAndReloadedEnginesAnswerAlike) {
    // The mix covers plain and wildcard domains, a restricted domain, a rule without domains, and
    // exceptions with and without a regex, so a part lost in saving would likely change an answer.
    std::vector<FilterRule> rules = {
        cosmeticRule(Action::cssDisplayNone, ".a", {"example.org"}),
        cosmeticRule(Action::cssInject, ".b", {"example.*"}, {"news.example.org"}),
        cosmeticRule(Action::scriptlet, "//scriptlet('abort')"),
        exceptionRule(Action::disableScript, "||example.org/free^", "^https://example\\.org/free"),
        exceptionRule(Action::disableGenericCSS, "/ads/", std::nullopt),
    };
    auto built = engineOf(rules);
    dir.write("engine.bin", std::string(bytes::asView(built->indexData())));
    auto reloaded = FilterEngine::load(storageOf(rules), dir / "engine.bin");
    for (const char* url : {"https://example.org/", "https://news.example.org/free", "https://example.org/free/x",
                            "https://example.co.uk/ads/", "https://other.test/ads/", "file:///tmp/x"}) {
        for (bool sub : {false, true}) {
            // This compares the two engines with each other only; other tests pin which rules a
            // URL should find.
            EXPECT_EQ(find(*built, url, sub), find(*reloaded, url, sub)) << url;
        }
    }
}

TEST_F(FilterEngineTest, PermittedDomainsIncludingWildcardSuffixAndRestrictions) {
    auto engine = engineOf({cosmeticRule(Action::cssInject, "specific", {"example.org"}),
                            cosmeticRule(Action::cssInject, "wildcard", {"shop.*"}, {"no.shop.co.uk"})});
    EXPECT_EQ(find(*engine, "https://www.example.org/"), Strings{"specific"});
    // The domain has to end the host. Here it only begins the host and appears in the path, so
    // neither place counts.
    EXPECT_EQ(find(*engine, "https://example.org.evil.test/example.org"), Strings{});
    // The wildcard stands for a suffix of one label, as in shop.de, or two, as in co.uk, and
    // subdomains still match.
    EXPECT_EQ(find(*engine, "https://a.shop.co.uk/"), Strings{"wildcard"});
    EXPECT_EQ(find(*engine, "https://shop.de/"), Strings{"wildcard"});
    // The host fits shop.* too, but a restricted domain overrides a permitted one.
    EXPECT_EQ(find(*engine, "https://no.shop.co.uk/"), Strings{});
}

TEST_F(FilterEngineTest, UrlWithoutHostFindsNothing) {
    // A rule without domains applies on any host, so an empty answer below can only come from the
    // missing host.
    auto engine = engineOf({cosmeticRule(Action::cssInject, "everywhere")});
    EXPECT_EQ(find(*engine, "https://a.test/"), Strings{"everywhere"});
    EXPECT_EQ(find(*engine, "file:///etc/hosts"), Strings{});
    EXPECT_EQ(find(*engine, "https:///path"), Strings{});
    EXPECT_EQ(find(*engine, "not a url"), Strings{});
}

TEST_F(FilterEngineTest, RuleOfferedTwiceIsReportedOnce) {
    // The host b.a.test matches both listed domains, so the lookup reaches the same rule twice.
    auto engine = engineOf({cosmeticRule(Action::cssInject, "once", {"a.test", "b.a.test"})});
    EXPECT_EQ(find(*engine, "https://b.a.test/"), Strings{"once"});
}

TEST_F(FilterEngineTest, StrongestDisablingRuleDecides) {
    auto css = cosmeticRule(Action::cssInject, "css");
    auto script = cosmeticRule(Action::scriptInject, "script");
    // Equal priority: the later one (here the tail after the shortcut) wins.
    auto engine = engineOf({css, script, exceptionRule(Action::disableScript, "*", std::nullopt),
                            exceptionRule(Action::disableCSS, "/page", std::nullopt)});
    // One exception decides alone. If both applied, the list would be empty; css survives because
    // disableScript won the tie.
    EXPECT_EQ(find(*engine, "https://a.test/page"), Strings{"css"});
    // A higher priority is never replaced by a lower one met later.
    auto important = engineOf({css, script,
                               exceptionRule(Action::disableCSS, "/page", std::nullopt, FilterRule::PRIORITY_IMPORTANT),
                               exceptionRule(Action::disableScript, "*", std::nullopt)});
    // The outcome turns round: disableCSS from the shortcut outranks the tail rule, so the script
    // stays.
    EXPECT_EQ(find(*important, "https://a.test/page"), Strings{"script"});
}

TEST_F(FilterEngineTest, DisablingFlagsDropTheirGroups) {
    std::vector<FilterRule> cosmetic = {cosmeticRule(Action::cssDisplayNone, "generic-css"),
                                        cosmeticRule(Action::cssInject, "specific-css", {"a.test"}),
                                        cosmeticRule(Action::scriptlet, "scriptlet"),
                                        cosmeticRule(Action::scriptInject, "script")};
    auto with = [&](std::int64_t flag) {
        // Each call works on a copy, so flags from earlier calls don't pile up.
        auto rules = cosmetic;
        // The empty pattern with no regex makes the exception apply to the URL whatever it
        // contains.
        rules.push_back(exceptionRule(flag, "", std::nullopt));
        return find(*engineOf(rules), "https://a.test/");
    };
    EXPECT_EQ(with(Action::disableGenericCSS), (Strings{"specific-css", "scriptlet", "script"}));
    EXPECT_EQ(with(Action::disableSpecificCSS), (Strings{"generic-css", "scriptlet", "script"}));
    // Results come in lookup order, not file order: specific-css is found by its domain ahead of
    // generic-css, although it was added second.
    EXPECT_EQ(with(Action::disableScript), (Strings{"specific-css", "generic-css"}));
    EXPECT_EQ(with(Action::disableCSS), (Strings{"scriptlet", "script"}));
}

TEST_F(FilterEngineTest, PartyAndSubdocumentRestrictions) {
    auto firstParty = exceptionRule(Action::disableCSS, "", std::nullopt);
    // Setting the field to false limits the exception to first-party requests; leaving it unset
    // would apply it to both kinds. So the third-party query below keeps its css.
    firstParty.thirdParty = false;
    auto engine = engineOf({cosmeticRule(Action::cssInject, "css"), firstParty});
    EXPECT_EQ(find(*engine, "https://a.test/", true, true), Strings{"css"});
    EXPECT_EQ(find(*engine, "https://a.test/", true, false), Strings{});

    auto framesOnly = exceptionRule(Action::disableCSS, "", std::nullopt);
    framesOnly.subdocument = true;
    auto frames = engineOf({cosmeticRule(Action::cssInject, "css"), framesOnly});
    EXPECT_EQ(find(*frames, "https://a.test/", false), Strings{"css"});
    EXPECT_EQ(find(*frames, "https://a.test/", true), Strings{});
}

TEST_F(FilterEngineTest, PathRegexSeesTheQueryAfterAQuestionMark) {
    auto rule = cosmeticRule(Action::cssInject, "article");
    // The dollar sign anchors at the end of path plus query, so "?page=2" breaks the match. A bare
    // question mark adds nothing, and the fragment is cut off before matching.
    rule.pathRegex = "/article$";
    auto engine = engineOf({rule});
    EXPECT_EQ(find(*engine, "https://a.test/news/article"), Strings{"article"});
    EXPECT_EQ(find(*engine, "https://a.test/news/article?page=2"), Strings{});
    EXPECT_EQ(find(*engine, "https://a.test/news/article?"), Strings{"article"});
    EXPECT_EQ(find(*engine, "https://a.test/news/article#top"), Strings{"article"});
}

TEST_F(FilterEngineTest, UrlRegexRunsOverTheExactBytes) {
    auto engine = engineOf({cosmeticRule(Action::cssInject, "css"),
                            exceptionRule(Action::disableCSS, "/%7Efree/", "/%7Efree/")});
    // The escape %7E is not decoded to a tilde, so the two spellings stay different URLs for both
    // pattern and regex.
    EXPECT_EQ(find(*engine, "https://a.test/%7Efree/"), Strings{});
    EXPECT_EQ(find(*engine, "https://a.test/~free/"), Strings{"css"});
}

TEST_F(FilterEngineTest, PatternThatDoesNotCompileNeverMatchesAndIsTriedOnce) {
    // The counters are shared beyond this engine and may already hold failures from other tests,
    // so only the difference is compared.
    auto before = regex::counts();
    auto engine = engineOf({cosmeticRule(Action::cssInject, "css"),
                            exceptionRule(Action::disableCSS, "/(unclosed/", "(unclosed"),
                            exceptionRule(Action::disableCSS, "/(unclosed/", "(unclosed")});
    EXPECT_EQ(find(*engine, "https://a.test/(unclosed"), Strings{"css"});
    EXPECT_EQ(find(*engine, "https://a.test/(unclosed"), Strings{"css"});
    // Two rules with the same broken regex and two queries could mean four attempts; the failure
    // is remembered by pattern and counted once.
    EXPECT_EQ(regex::counts().failed, before.failed + 1);
}

TEST_F(FilterEngineTest, ShortcutChoiceSpreadsRulesOverShortcuts) {
    // Each rule offers "abcd" and "abc": the first goes under abcd, the second under
    // abc (least used), the third under abcd again (tie, longest).
    auto engine = engineOf({exceptionRule(Action::disableCSS, "abcd*abc", std::nullopt),
                            exceptionRule(Action::disableScript, "abcd*abc", std::nullopt),
                            exceptionRule(Action::disableGenericCSS, "abcd*abc", std::nullopt),
                            cosmeticRule(Action::cssDisplayNone, "generic"), cosmeticRule(Action::scriptInject, "js")});
    // "/abc" doesn't contain abcd, so only the second rule is reached, and disableScript removes
    // js. With no regex, the shortcut hit alone is enough to apply it.
    EXPECT_EQ(find(*engine, "https://a.test/abc"), Strings{"generic"});
    // "/abcd" contains both shortcuts. Since js survives and generic is gone, a rule stored under
    // abcd decided rather than the disableScript rule under abc.
    EXPECT_EQ(find(*engine, "https://a.test/abcd"), Strings{"js"});
}

TEST_F(FilterEngineTest, RegexRuleIsFoundThroughItsShortcut) {
    auto engine = engineOf({cosmeticRule(Action::cssInject, "css"),
                            exceptionRule(Action::disableCSS, "/banners?\\d+/", "banners?\\d+")});
    EXPECT_EQ(find(*engine, "https://a.test/banner7"), Strings{});
    EXPECT_EQ(find(*engine, "https://a.test/banners12"), Strings{});
    EXPECT_EQ(find(*engine, "https://a.test/banner"), Strings{"css"});
}

TEST_F(FilterEngineTest, DamagedRecordIsSkipped) {
    auto storage = storageOf({cosmeticRule(Action::cssInject, "first"), cosmeticRule(Action::cssInject, "second")});
    auto engine = FilterEngine::build(storage);
    // Damage the first record's text in place: the query skips it and goes on.
    std::string content = dir.read("rules" + std::to_string(files_) + ".bin");
    // 0xFF never occurs in UTF-8, so the record fails to decode. Replacing one byte keeps the file
    // size, and the offset of the second record held in the index stays right.
    content[content.find("first")] = '\xFF';
    dir.write("rules" + std::to_string(files_) + ".bin", content);
    EXPECT_EQ(find(*engine, "https://a.test/"), Strings{"second"});
}

TEST_F(FilterEngineTest, ConcurrentQueriesAgree) {
    std::vector<FilterRule> rules;
    for (int i = 0; i < 200; ++i) {
        // Ten rules share each host: css7, css27 and so on up to css187 belong to site7.test.
        rules.push_back(cosmeticRule(Action::cssInject, "css" + std::to_string(i), {"site" + std::to_string(i % 20) + ".test"}));
        auto r = exceptionRule(Action::disableScript, "/x" + std::to_string(i) + "/", "x" + std::to_string(i) + "[a-z]+");
        rules.push_back(r);
    }
    rules.push_back(cosmeticRule(Action::scriptInject, "js"));
    auto engine = engineOf(rules);
    std::vector<std::string> urls;
    // The numbers run over 25 sites while rules exist for 20, so site20 to site24 cover hosts
    // without a domain rule.
    for (int i = 0; i < 40; ++i) urls.push_back("https://site" + std::to_string(i % 25) + ".test/x" + std::to_string(i) + "abc");
    std::vector<Strings> expected;
    for (const auto& u : urls) expected.push_back(find(*engine, u));
    // The threads get an engine that has answered nothing yet, so whatever it prepares on first
    // use happens under contention. The expected answers come from the other engine.
    auto fresh = engineOf(rules);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < urls.size(); ++i)
                    if (contents(fresh->findAll({urls[(i + t) % urls.size()], false, false})) !=
                        expected[(i + t) % urls.size()])
                        ++mismatches;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tessiva::engine
