/*
 * Checks the decoders and the mapper for the older product's two JSON forms, the settings export
 * and the stored configuration. Tables of raw JSON texts pin down which flaws refuse the whole
 * input and which drop a single entry. The mapper tests start from decoded values instead and
 * check the filter ids and user rules that come out. The last test holds both decoders to error
 * messages that leave out the input's own text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/settingsexchange/legacy/LegacyConfiguration.h"
#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/settingsexchange/legacy/LegacySettings.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app::Legacy {
namespace {

TEST(LegacySettingsDecoder, AcceptsOrRejectsTheWholeFile) {
    struct Case {
        const char* json;
        bool accepted;
    };
    // The version must be present but may be empty. Unknown members are ignored and a null
    // optional member counts as absent, yet one wrong type anywhere refuses everything, even the 2
    // among the allowlist's domains. The custom filter is refused because it lacks "trusted".
    const Case cases[] = {
        {R"({"protocol-version": ""})", true},
        {R"({"protocol-version": "2.0", "unknown": {"x": 1}, "filters": {"enabled-filters": [], "more": 1}})", true},
        {R"({"protocol-version": "1", "general-settings": {"show-tray-icon": null}})", true},
        {R"({})", false},
        {R"({"protocol-version": null})", false},
        {R"({"protocol-version": "1", "general-settings": {"launch-at-login": "yes"}})", false},
        {R"({"protocol-version": "1", "general-settings": {"app-language": 5}})", false},
        {R"({"protocol-version": "1", "filters": {"custom-filters": [{"filterId": 1, "customUrl": "u",
             "enabled": true, "title": "t"}]}})", false},
        {R"({"protocol-version": "1", "filters": {"allowlist": {"domains": ["a", 2]}}})", false},
        {R"({"protocol-version": "1", "filters": {"enabled-groups": "1"}})", false},
        {R"(not json)", false},
    };
    for (const auto& c : cases) {
        bool accepted = true;
        try {
            decodeSettings(c.json);
        } catch (const std::invalid_argument&) {
            // Only invalid_argument counts as a refusal; another exception type escapes and fails
            // the test.
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.json;
    }
    // An empty list or text must stay apart from a missing one: enabled-filters is present and
    // empty here, while enabled-groups is absent.
    const auto s = decodeSettings(R"({"protocol-version": "1", "filters": {"enabled-filters": [],
        "user-filter": {"rules": ""}}})");
    ASSERT_TRUE(s.filters);
    EXPECT_EQ(s.filters->enabledFilters, std::vector<int64_t>{});
    EXPECT_EQ(s.filters->userFilter->rules, "");
    EXPECT_FALSE(s.filters->enabledGroups);
}

TEST(LegacySettingsDecoder, SplitsRulesAtEveryLineBreak) {
    // "\r\n" is two breaks, hence the empty string between "b" and "c". The literal is cut before
    // "f" because a hex escape takes every hex digit that follows, so "\x0bf" would be read as one
    // escape.
    EXPECT_EQ(splitLines("a\nb\r\nc\u2028d\u0085e\x0b" "f"),
              (std::vector<std::string>{"a", "b", "", "c", "d", "e", "f"}));
    // Empty text gives one empty line, not an empty list.
    EXPECT_EQ(splitLines(""), std::vector<std::string>{""});
}

class MapperTest : public ::testing::Test {
protected:
    Mapper mapper{std::make_shared<AllowBlockListRuleBuilderImpl>()};
};

TEST_F(MapperTest, IndexFilters) {
    struct Case {
        std::map<int64_t, bool> in;
        bool found;
        std::vector<int64_t> enable;
        std::vector<int64_t> disable;
        const char* warning;
    };
    // Filter 14 is replaced by 18 to 22: when it is on, those five are enabled and 14 itself is
    // disabled, which overrides the explicit false for 18 in the first case. When 14 is off, 18
    // and 19 keep their own states and 20 to 22 are not mentioned. Ids 0, -1 and 1000 are no index
    // filters, so a map of only these finds nothing, with another warning than an empty map gives.
    const Case cases[] = {
        {{{14, true}, {18, false}, {2, true}, {3, false}}, true, {2, 18, 19, 20, 21, 22}, {3, 14}, nullptr},
        {{{14, false}, {18, true}, {19, false}}, true, {18}, {14, 19}, nullptr},
        {{{0, true}, {-1, true}, {1000, false}}, false, {}, {}, "No index filters"},
        {{}, false, {}, {}, "No state for filters"},
    };
    for (const auto& c : cases) {
        tessiva::testing::ScopedLogCapture log;
        const auto r = mapper.indexFilters(c.in);
        auto enable = r.enable;
        auto disable = r.disable;
        // Sorted because only the set of ids is checked, not the order the mapper gives them in.
        std::sort(enable.begin(), enable.end());
        std::sort(disable.begin(), disable.end());
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(enable, c.enable);
        EXPECT_EQ(disable, c.disable);
        if (c.warning) EXPECT_TRUE(log.contains(c.warning));
    }
}

// Allowlist domains become rules placed ahead of the user's own, and all of them share one filter
// with one enabled state. Each rule's flag therefore has to carry what its own switch said.
TEST_F(MapperTest, UserRulesKeepTheEffectiveStateInFlags) {
    using R = std::vector<FilterRuleDTO>;
    const std::vector<std::string> two{"a.org", "b.org"};
    struct Case {
        const char* name;
        UserRulesConfig config;
        bool enabled;
        R rules;
    };
    // With the rules off and the allowlist on, the filter stays on and "||x^" alone is switched
    // off. With both off, the filter itself is off, so "||x^" keeps its flag and only the
    // allowlist rule is marked off. An inverted list without domains still gives the catch-all
    // "@@||*$document", and the ordinary allowlist's a.org is kept but off.
    const Case cases[] = {
        {"defaults", {std::nullopt, std::vector<std::string>{"||x^"}, std::nullopt, std::nullopt, two, std::nullopt},
         true,
         {{"@@||a.org^$important,document", true}, {"@@||b.org^$important,document", true}, {"||x^", true}}},
        {"rules off, allowlist on", {false, std::vector<std::string>{"||x^"}, true, true,
                                     std::vector<std::string>{"a.org"}, std::nullopt},
         true,
         {{"@@||a.org^$important,document", true}, {"||x^", false}}},
        {"both off", {false, std::vector<std::string>{"||x^"}, true, false, std::vector<std::string>{"a.org"},
                      std::nullopt},
         false,
         {{"@@||a.org^$important,document", false}, {"||x^", true}}},
        {"inverted, no domains", {std::nullopt, std::nullopt, false, true, std::vector<std::string>{"a.org"},
                                  std::vector<std::string>{}},
         true,
         {{"@@||*$document", true}, {"@@||a.org^$important,document", false}}},
    };
    for (const auto& c : cases) {
        const auto r = mapper.userRules(c.config);
        EXPECT_EQ(r.enabled, c.enabled) << c.name;
        EXPECT_EQ(r.rules, c.rules) << c.name;
    }
    // No configuration at all gives an enabled filter without rules, not a disabled one.
    const auto none = mapper.userRules(std::nullopt);
    EXPECT_TRUE(none.enabled);
    EXPECT_TRUE(none.rules.empty());
}

TEST(LegacyConfiguration, StateKeys) {
    // The whole key must be a number: a sign is accepted, but a lone sign, a leading space or
    // trailing letters are not. One above INT64_MAX gives no value instead of wrapping.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"5", 5}, {"+5", 5}, {"-5", -5}, {"", std::nullopt}, {"+", std::nullopt}, {"5a", std::nullopt},
        {" 5", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(stateKey(key), expected) << key;
}

TEST(LegacyConfiguration, DecodesNestedTextsAndSkipsABadCustomList) {
    // The backslashes belong to the JSON, since this is a raw literal: groups-state and the others
    // are strings whose content is JSON again. Lists of rules sit outside, under "filter_" plus
    // the id, with filter_0 holding the user's own.
    const auto c = decodeConfiguration(R"({
        "client-id": "abc", "groups-state": "{\"7\": {\"enabled\": false}, \"x\": {\"enabled\": true}, \"3\": {}}",
        "filters-state": "{\"+2\": {\"enabled\": true}}",
        "custom_filters": "[{\"filterId\": 1001, \"customUrl\": \"u\", \"name\": \"n\"}, {\"name\": \"no id\"}]",
        "filter_1001": ["||a^"], "filter_0": ["||u^"],
        "white-list-domains": "[\"a.org\"]", "launch-at-login": true})");
    EXPECT_EQ(c.clientId, "abc");
    // "x" is no number and "3" has no enabled member, so both entries are skipped without failing
    // the rest.
    EXPECT_EQ(c.groupsState, (std::map<int64_t, bool>{{7, false}}));
    EXPECT_EQ(c.filtersState, (std::map<int64_t, bool>{{2, true}}));
    ASSERT_TRUE(c.customFilters);
    // The entry without filterId is dropped, and list 1001 gets its rules from filter_1001.
    ASSERT_EQ(c.customFilters->size(), 1u);
    EXPECT_EQ((*c.customFilters)[0].rules, std::vector<std::string>{"||a^"});
    EXPECT_EQ(c.userRules->userFilterRules, std::vector<std::string>{"||u^"});
    EXPECT_EQ(c.userRules->whiteListDomains, std::vector<std::string>{"a.org"});

    // Unreadable custom_filters text only loses the custom lists, whereas the same text in
    // groups-state below refuses the whole configuration.
    EXPECT_FALSE(decodeConfiguration(R"({"custom_filters": "not json"})").customFilters);
    // The third text has a valid list entry, but its filter_4 is a string instead of an array. The
    // last is valid JSON whose root is not an object.
    for (const char* bad : {R"({"groups-state": "not json"})", R"({"white-list-domains": "[1]"})",
                            R"({"custom_filters": "[{\"filterId\": 4}]", "filter_4": "text"})",
                            R"({"launch-at-login": "yes"})", "[]"}) {
        EXPECT_THROW(decodeConfiguration(bad), std::invalid_argument) << bad;
    }
}

// A file that is not JSON is refused with the parser's reason and where, never with the
// text the parser read last: that is the user's rules and settings.
TEST(LegacyDecoders, InvalidJsonIsReportedWithoutItsText) {
    const std::string secret = "||private-rule.example^";
    struct Case {
        std::function<void()> decode;
        std::string message;
    };
    // The secret sits in a string that is never closed, so it is what the parser has just read
    // when it fails. In the third case the outer JSON is valid and the open string is an object
    // key in the nested text, so the message names the member.
    const Case cases[] = {
        {[&] { decodeSettings(R"({"protocol-version": "1", "user-filter": ")" + secret); },
         "The data isn't valid JSON: syntax error while parsing value - invalid string: missing closing quote at byte"},
        {[&] { decodeConfiguration(R"({"client-id": ")" + secret); },
         "The data isn't valid JSON: syntax error while parsing value - invalid string: missing closing quote at byte"},
        {[&] { decodeConfiguration(R"({"groups-state": "{\")" + secret + R"("})"); },
         "The text of \"groups-state\" isn't valid JSON: syntax error while parsing object key - invalid string: "
         "missing closing quote at byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.decode();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // rfind from position 0 tests for a prefix; the byte number that follows is left
            // unchecked.
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
            EXPECT_EQ(text.find("private-rule"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace tessiva::app::Legacy
