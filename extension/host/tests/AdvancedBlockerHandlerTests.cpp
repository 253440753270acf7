/*
 * Checks what a page gets back for a "requestRules" message, using a real engine built from a
 * small rule list and an in-memory page that records what it is sent. Most tests pass a message to
 * the handler and then read the page's record and the captured log. Two call the function that
 * makes the answer directly, where the switches and the page play no part. Table cases make a new
 * fixture each, so settings and sent messages never carry over from one case to the next.
 */
#include <gtest/gtest.h>

#include "engine/ConverterRuleParser.h"
#include "extension/browser/testing/InMemoryBrowser.h"
#include "extension/host/AdvancedBlockerHandler.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using testing::InMemoryPage;

// The first four rules fill one payload list each for example.org: css, extendedCss, js and
// scriptlets. The last two work as a pair: frame.test hides .inner, except when it is loaded as a
// third party, which lets a test see whether the top page's address was used.
constexpr const char* kRules =
    "example.org##.banner\n"
    "example.org#?#div:has(> .ad)\n"
    "example.org#%#window.marker = 1;\n"
    "example.org#%#//scriptlet('set-constant', 'ads', 'false')\n"
    "frame.test##.inner\n"
    "@@||frame.test^$elemhide,third-party\n";

// The order of the members matters: the engine and the settings keep their files under dir, and
// the handler takes both. Members go in reverse order, so the folder outlives its users. The
// handler shares the settings object, so a test can still flip a switch after the handler is made.
struct Fixture {
    tessiva::testing::TempDir dir{"advanced-handler"};
    std::shared_ptr<engine::WebExtension> engine = std::make_shared<engine::WebExtension>(
        dir.path(), std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4));
    std::shared_ptr<app::SharedSettingsStorageImpl> settings = std::make_shared<app::SharedSettingsStorageImpl>(
        std::make_shared<platform::UserDefaults>("handler.group", dir.path() / "prefs"));
    AdvancedBlockerHandlerImpl handler{engine, settings};
    std::shared_ptr<InMemoryPage> page = std::make_shared<InMemoryPage>("https://example.org/");

    Fixture() { engine->buildFilterEngine(kRules); }
};

struct RequestCase {
    const char* label;
    json userInfo;
    // What the answer carries; null when no answer is sent.
    json expected;
};

TEST(AdvancedBlockerHandler, AnswersRequestRulesFromTheEngine) {
    const json examplePayload = {{"css", {".banner"}},
                                 {"extendedCss", {"div:has(> .ad)"}},
                                 {"js", {"window.marker = 1;"}},
                                 {"scriptlets", {{{"name", "set-constant"}, {"args", {"ads", "false"}}}}}};
    // Only the url decides whether an answer is sent: absent, a number or with a space in the
    // host, it gives none. The other fields fall back instead: requestId 7 becomes "", a missing
    // requestedAt becomes 0, and a topUrl that does not parse leaves the frame first party, so
    // .inner stays.
    const RequestCase cases[] = {
        {"full request", {{"requestId", "r1"}, {"url", "https://example.org/a"}, {"requestedAt", 42}},
         {{"requestId", "r1"}, {"requestedAt", 42}, {"payload", examplePayload}}},
        {"absent url", {{"requestId", "r2"}}, nullptr},
        {"url not text", {{"requestId", "r3"}, {"url", 5}}, nullptr},
        {"url that does not parse", {{"requestId", "r4"}, {"url", "https://exa mple.org/"}}, nullptr},
        {"number requestId becomes empty text", {{"requestId", 7}, {"url", "https://example.org/"}},
         {{"requestId", ""}, {"requestedAt", 0}, {"payload", examplePayload}}},
        {"absent requestedAt is 0", {{"url", "https://example.org/"}},
         {{"requestId", ""}, {"requestedAt", 0}, {"payload", examplePayload}}},
        {"unparsable topUrl counts as none",
         {{"url", "https://frame.test/f"}, {"topUrl", "not a url"}, {"requestedAt", 3}},
         {{"requestId", ""},
          {"requestedAt", 3},
          {"payload",
           {{"css", {".inner"}}, {"extendedCss", json::array()}, {"js", json::array()},
            {"scriptlets", json::array()}}}}},
        {"a page without rules still gets the four lists", {{"url", "https://nothing.test/"}},
         {{"requestId", ""},
          {"requestedAt", 0},
          {"payload",
           {{"css", json::array()}, {"extendedCss", json::array()}, {"js", json::array()},
            {"scriptlets", json::array()}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        f.handler.messageReceived("requestRules", f.page, c.userInfo);
        auto sent = f.page->sent();
        if (c.expected.is_null()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "requestRules");
        ASSERT_TRUE(sent[0].userInfo);
        json answer = *sent[0].userInfo;
        // Checked apart and then taken out, because the expected objects do not carry it and the
        // comparison below covers the whole answer.
        EXPECT_EQ(answer.at("verbose"), false);
        answer.erase("verbose");
        EXPECT_EQ(answer, c.expected);
    }
}

// The top page's address reaches the engine: under another site the frame is third
// party, and its exception drops the hiding rule.
TEST(AdvancedBlockerHandler, ATopPageOfAnotherSiteMakesTheFrameThirdParty) {
    Fixture f;
    json answer = processScriptMessageAndGetResponseUserInfo(
        *f.engine, {{"url", "https://frame.test/f"}, {"topUrl", "https://top.test/"}});
    EXPECT_EQ(answer.at("payload").at("css"), json::array());
}

// With a switch off the page still gets an answer, with no rules in it: the browser
// drops whatever it kept for the site. Another name gets none.
TEST(AdvancedBlockerHandler, SwitchesOffGiveAnEmptyAnswerAndOtherNamesNone) {
    struct SwitchCase {
        const char* label;
        const char* name;
        // Without a value the setting is left untouched, which is how the first case tests the
        // defaults.
        std::optional<bool> protection;
        std::optional<bool> advanced;
        // null: no answer
        json css;
    };
    const SwitchCase cases[] = {
        {"switches unset count as on", "requestRules", std::nullopt, std::nullopt, json{".banner"}},
        {"advanced rules off", "requestRules", true, false, json::array()},
        {"protection off", "requestRules", false, true, json::array()},
        {"another name", "foo", true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        if (c.protection) f.settings->setProtectionEnabled(*c.protection);
        if (c.advanced) f.settings->setAdvancedRules(*c.advanced);
        tessiva::testing::ScopedLogCapture log(LogLevel::debug);
        f.handler.messageReceived(c.name, f.page, {{"url", "https://example.org/"}});
        // True for the first case only: its css is a list with one entry. The two cases with a
        // switch off have an empty list, and the other name has null, which is not a list.
        const bool rulesOn = c.css.is_array() && !c.css.empty();
        // The record is expected for the other name as well as for a switch that is off, although
        // only the latter still sends an answer.
        EXPECT_EQ(log.contains("Prevent advanced rules dispatching for some reasons."), !rulesOn);
        EXPECT_TRUE(log.contains(std::string("AdvancedBlocking received a message: ") + c.name));
        if (c.css.is_null()) {
            EXPECT_TRUE(f.page->sent().empty());
            continue;
        }
        const auto sent = f.page->sent();
        ASSERT_EQ(sent.size(), 1u);
        const json answer = *sent[0].userInfo;
        EXPECT_EQ(answer.at("payload").at("css"), c.css);
        EXPECT_EQ(answer.at("payload").at("js"), rulesOn ? json{"window.marker = 1;"} : json::array());
        // The answer tells the page to be verbose exactly at the debug level.
        EXPECT_EQ(answer.at("verbose"), true);
    }
}

// An engine that was never built answers with four empty lists too.
TEST(AdvancedBlockerHandler, AnEngineWithoutABuildAnswersEmptyLists) {
    // The shared fixture cannot serve here, since its constructor builds the engine.
    tessiva::testing::TempDir dir{"advanced-handler-unbuilt"};
    engine::WebExtension engine(dir.path(),
                                std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4));
    const json answer = processScriptMessageAndGetResponseUserInfo(engine, {{"url", "https://example.org/"}});
    EXPECT_EQ(answer.at("payload"), json({{"css", json::array()}, {"extendedCss", json::array()},
                                          {"js", json::array()}, {"scriptlets", json::array()}}));
}

TEST(AdvancedBlockerHandler, AbsentUrlIsSilentBeyondTheFirstRecord) {
    Fixture f;
    // The capture starts after the fixture is made, so records from the engine's build are not
    // counted. It takes in the verbose level too, so that a detailed record about the missing url
    // would also break the count of one below.
    tessiva::testing::ScopedLogCapture log(LogLevel::verbose);
    f.handler.messageReceived("requestRules", f.page, json::object());
    EXPECT_TRUE(f.page->sent().empty());
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_TRUE(log.contains("AdvancedBlocking received a message: requestRules"));
}

}  // namespace
}  // namespace tessiva::extension
