/*
 * Pins the exact bytes of the telemetry bodies, the request around them, the synthetic id,
 * experiment version texts and the reading of session answers. Body tests pass a Props with fixed
 * locales to a new client and compare the JSON as one string, so key order counts as well as
 * values. Id tests run mostly from a table of seeds and expected ids.
 */
#include <gtest/gtest.h>

#include "shared/locales/Locales.h"
#include "shared/telemetry/Telemetry.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using namespace telemetry;

const LocaleFacts kLocales{"de", "de-DE"};
const UserAgent kAgent{Device{"Apple", "Mac14,2"}, OS{"Mac", "arm", "14.5.0"}};

Telemetry client() { return Telemetry("abc12345", AppType::tessivaMac, "3.0", kAgent); }

TEST(TelemetryBodies, EventBodyIsByteExact) {
    // Arguments are positional: the nullopt values stand for appExclusions and stats, whose keys
    // are missing from the expected text. The map key selects the member experiment_2, and its
    // value is the version name that make() joins, experiment_2-b.
    const Props props(WebsiteExclusions::general, std::nullopt, Theme::systemDark, BinaryState::on, std::nullopt,
                      RetentionCohort::week1, UpdateIntervalSource::custom, OperatingMode::integrated,
                      {{Experiment::experiment2, ExperimentVersion::make("experiment_2", ExperimentOption::optB)}},
                      kLocales);
    EXPECT_EQ(client().eventJSONData(Pageview{"settings", std::string("tray")}, props),
              R"({"synthetic_id":"abc12345","app_type":"MAC_TESSIVA","version":"3.0",)"
              R"("user_agent":{"device":{"brand":"Apple","model":"Mac14,2"},"os":{"name":"Mac","platform":"arm","version":"14.5.0"}},)"
              R"("pageview":{"name":"settings","ref_name":"tray"},)"
              R"("props":{"website_exclusions":"GENERAL","app_locale":"de","system_locale":"de-DE","theme":"SYSTEM_DARK",)"
              R"("kill_switch":"ON","retention_cohort":"WEEK_1","update_interval":"CUSTOM","operating_mode":"INTEGRATED",)"
              R"("experiment_2":"experiment_2-b"}})");
}

TEST(TelemetryBodies, AbsentMembersAreLeftOut) {
    const Props props({}, {}, {}, {}, {}, {}, {}, {}, {}, kLocales);
    const Telemetry bare("abc12345", AppType::tessivaMac, "3.0", UserAgent{std::nullopt, OS{"Mac", {}, "14.5.0"}});
    // The empty refName is still written, while the unset action leaves no key: empty and absent
    // differ.
    EXPECT_EQ(bare.eventJSONData(CustomEvent{"click", "", {}, std::string("x")}, props),
              R"({"synthetic_id":"abc12345","app_type":"MAC_TESSIVA","version":"3.0",)"
              R"("user_agent":{"os":{"name":"Mac","version":"14.5.0"}},)"
              R"("event":{"name":"click","ref_name":"","label":"x"},)"
              R"("props":{"app_locale":"de","system_locale":"de-DE"}})");
    EXPECT_EQ(client().eventJSONData(Pageview{"p", {}}, props)->find("ref_name"), std::string::npos);
}

TEST(TelemetryBodies, SessionStartCarriesTestsAlsoWhenEmpty) {
    const Props props({}, {}, {}, {}, {}, {}, {}, {}, {}, kLocales);
    const std::string prefix =
        R"({"synthetic_id":"abc12345","app_type":"MAC_TESSIVA","version":"3.0",)"
        R"("user_agent":{"device":{"brand":"Apple","model":"Mac14,2"},"os":{"name":"Mac","platform":"arm","version":"14.5.0"}},)"
        R"("props":{"app_locale":"de","system_locale":"de-DE"},)";
    EXPECT_EQ(client().startSessionEventJSONData(props, {}), prefix + R"("tests":{}})");
    // Experiment 3 is given first but expected last, because EventInfo keeps tests in a std::map,
    // which sorts its keys.
    EXPECT_EQ(client().startSessionEventJSONData(props, {{Experiment::experiment3, "x"}, {Experiment::experiment1, "y"}}),
              prefix + R"("tests":{"experiment_1":"y","experiment_3":"x"}})");
    // An ordinary event has no tests key at all, unlike a session start without tests, which sends
    // {}.
    EXPECT_EQ(client().eventJSONData(Pageview{"p", {}}, props)->find("tests"), std::string::npos);
}

TEST(TelemetryBodies, LocalesComeFromTheProcessOnce) {
    const Props first;
    EXPECT_EQ(first.appLocale, Locales::navigatorLang());
    const auto& languages = Locales::systemPreferredLanguages();
    EXPECT_EQ(first.systemLocale, languages.empty() ? "en-US" : languages.front());
    EXPECT_EQ(&LocaleFacts::process(), &LocaleFacts::process());
}

TEST(TelemetryBodies, UnencodableTextGivesNoBodyAndOneLogRecord) {
    testing::ScopedLogCapture capture;
    const Props props({}, {}, {}, {}, {}, {}, {}, {}, {}, kLocales);
    // The byte 0xff never occurs in valid UTF-8, so this page name cannot be encoded; the caller
    // gets an empty result, not an exception.
    EXPECT_FALSE(client().eventRequest("https://t.example/api/v1/event", Pageview{"\xff", {}}, props, 5));
    // ASSERT ends the test on a wrong count, so texts()[0] is not read from an empty list.
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Failed to encode event EventInfo(synthetic_id: \"abc12345\""), std::string::npos);
}

TEST(TelemetryRequests, PostWithJsonContentTypeOnly) {
    const Props props({}, {}, {}, {}, {}, {}, {}, {}, {}, kLocales);
    const auto request = client().startSessionEventRequest("https://t.example/api/v1/session_start", props, {}, 5);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "https://t.example/api/v1/session_start");
    EXPECT_EQ(request->method, "POST");
    // Comparing the whole list makes an extra header fail too.
    EXPECT_EQ(request->headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(request->timeoutInterval, 5);
    EXPECT_EQ(request->body, client().startSessionEventJSONData(props, {}));
}

struct SeedCase {
    std::string seed;
    const char* id;
};

class SyntheticIdTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SyntheticIdTest, DerivesEightCharacters) { EXPECT_EQ(Telemetry::createSyntheticId(GetParam().seed), GetParam().id); }

// The ids are base 15 digits, lowest first, filled up with "a" for zero. "ff" is 255 = 0 + 2*15 +
// 1*225, giving a, c, b; "0" takes the character code 48 = 3 + 3*15, giving d, d. A sign does not
// change the id. The codes of "xzzzzzzz" make a 21-digit number, too large for 64 bits, and its
// last eight characters are the same text again, so the id is that of zero.
INSTANTIATE_TEST_SUITE_P(
    Seeds, SyntheticIdTest,
    ::testing::Values(SeedCase{"1", "baaaaaaa"}, SeedCase{"f", "abaaaaaa"}, SeedCase{"ff", "acbaaaaa"},
                      SeedCase{"FF", "acbaaaaa"}, SeedCase{"-1", "baaaaaaa"}, SeedCase{"+ff", "acbaaaaa"},
                      SeedCase{"0", "ddaaaaaa"},  // ASCII route: "48"
                      SeedCase{"zzzzzz", "74681926"},
                      SeedCase{"", "aaaaaaaa"}, SeedCase{"xzzzzzzz", "aaaaaaaa"},
                      SeedCase{"\r\n", "5aaaaaaa"}  /* CR LF is one character, code 10 */));

TEST(SyntheticId, ValuesTooLargeForSixtyFourBitsUseTheLastEightCharacters) {
    // The tail "89abcdef" would also read as hex, but the expected id comes from its character
    // codes; the hex value would give "b" as second character, not "5".
    const std::string seed = "0123456789abcdef0123456789abcdef";
    // The codes of "89abcdef": 5657979899100101102.
    EXPECT_EQ(Telemetry::createSyntheticId(seed), "c5ccafc8");
}

TEST(SyntheticId, InvalidSeedLogsOnce) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(Telemetry::createSyntheticId(""), "aaaaaaaa");
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Invalid synthetic id"), std::string::npos);
}

TEST(SyntheticId, NonAsciiCharactersCountAsZero) {
    // "é" (one code point, >= 128) and "e" + combining accent (two code points) give 0.
    EXPECT_EQ(Telemetry::createSyntheticId("a\xc3\xa9"), Telemetry::createSyntheticId("ae\xcc\x81"));
}

TEST(ExperimentVersions, OptionComesFromTheTextAfterTheLastHyphen) {
    EXPECT_EQ(ExperimentVersion("e", "exp-a_def").option(), ExperimentOption::optA);
    EXPECT_EQ(ExperimentVersion("e", "exp-b").option(), ExperimentOption::optB);
    EXPECT_EQ(ExperimentVersion("e", "exp-B").option(), std::nullopt);
    // Only the part after the last hyphen counts, so the earlier "-b" is ignored, and the ending
    // "_def" does not hide the option "a".
    EXPECT_EQ(ExperimentVersion("e", "x-b-a_def").option(), ExperimentOption::optA);
    EXPECT_EQ(ExperimentVersion("e", "b").option(), std::nullopt);
    // make() gives "my-exp-b-a" here, so a name that itself ends like an option does no harm.
    EXPECT_EQ(ExperimentVersion::make("my-exp-b", ExperimentOption::optA).option(), ExperimentOption::optA);
    EXPECT_EQ(fromText<Theme>("SYSTEM_DARK"), Theme::systemDark);
    EXPECT_EQ(fromText<Theme>("system_dark"), std::nullopt);
}

TEST(SessionAnswer, ReadsPresentVersionsOnly) {
    // A null entry counts like a missing one, and unknown members such as "other" are ignored.
    const auto versions = client().parseStartSessionResponse(
        R"({"versions":{"experiment_1":{"experiment_name":"e1","version_name":"e1-b"},"experiment_2":null},"other":1})");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions.at(Experiment::experiment1), ExperimentVersion("e1", "e1-b"));
    EXPECT_TRUE(client().parseStartSessionResponse(R"({"versions":{}})").empty());
}

TEST(SessionAnswer, MalformedAnswersFail) {
    // In order: no versions, versions of the wrong type, a missing version_name, a number as name,
    // and text that is no JSON.
    for (const char* answer : {R"({})", R"({"versions":[]})", R"({"versions":{"experiment_1":{"experiment_name":"e"}}})",
                               R"({"versions":{"experiment_1":{"experiment_name":1,"version_name":"v"}}})", "not json"}) {
        EXPECT_ANY_THROW(client().parseStartSessionResponse(answer)) << answer;
    }
}

}  // namespace
}  // namespace tessiva
