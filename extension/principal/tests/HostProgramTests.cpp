// The extension-host program spawned as a browser starts it, answering over its
// standard input and output from the engine files the main application's conversion
// wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "extension/host/AdvancedBlockerHandler.h"
#include "extension/principal/tests/HostProcess.h"
#include "extension/principal/tests/PipelineRules.h"
#include "shared/archive/SystemUtil.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using namespace testing;

// The fixed `requestedAt` lets a test check that it comes back unchanged. `requestId` is a JSON
// value, so it need not be a string.
json requestRules(BrowserId page, const std::string& url, json requestId = "r1") {
    return {{"type", "message"},
            {"page", page},
            {"name", "requestRules"},
            {"userInfo", {{"requestId", std::move(requestId)}, {"url", url}, {"requestedAt", 1700}}}};
}

// A log that does not exist reads as an empty string. Tests that search it wait for the host to
// end first, so that its last lines are there.
std::string sharedLog(const std::filesystem::path& home) {
    std::ifstream in(home / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HostProgram, AnswersRequestRulesFromThePipelinesEngine) {
    tessiva::testing::TempDir home{"host-program"};
    // The engine files are written before the host starts. Each rule form belongs to one part of
    // the payload: #$# to css, #?# to extendedCss, #%# to js and //scriptlet to scriptlets. The
    // first rule blocks requests and must show up in none of them.
    convertIntoGroup(home.path(), {"||ads.test^", "example.org#$#.banner { display: none !important; }",
                                   "example.org#?#div:has(> .ad)",
                                   "example.org#%#window.hostMarker = true;",
                                   "example.org#%#//scriptlet('set-constant', 'adsEnabled', 'false')"});
    HostProcess host(hostProgram(), home.path());
    host.send(requestRules(41, "https://www.example.org/page"));
    json answer = host.next();
    // `next` gives null when the host's output ends, so the host's own log is printed to show why.
    ASSERT_FALSE(answer.is_null()) << sharedLog(home.path());
    EXPECT_EQ(answer.at("type"), "dispatch");
    EXPECT_EQ(answer.at("page"), 41);
    EXPECT_EQ(answer.at("name"), "requestRules");
    const json& info = answer.at("userInfo");
    EXPECT_EQ(info.at("requestId"), "r1");
    EXPECT_EQ(info.at("requestedAt"), 1700);
    EXPECT_EQ(info.at("payload").at("css"), json({".banner { display: none !important; }"}));
    EXPECT_EQ(info.at("payload").at("extendedCss"), json({"div:has(> .ad)"}));
    EXPECT_EQ(info.at("payload").at("js"), json({"window.hostMarker = true;"}));
    EXPECT_EQ(info.at("payload").at("scriptlets"),
              json({{{"name", "set-constant"}, {"args", {"adsEnabled", "false"}}}}));
    // The end of the input is the normal way to stop the host, hence status 0.
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

// Over 1 MiB the answer travels in chunks, each within the browser's limit, that join
// into exactly the message the engine gives.
TEST(HostProgram, SplitsALargeAnswerIntoChunksThatJoinByteExact) {
    tessiva::testing::TempDir home{"host-program-large"};
    std::vector<std::string> rules;
    // Sizes the answer: 3200 selectors with 380 bytes of padding each are 1,216,000 bytes, above
    // the 1,048,576 of 1 MiB, before the rest of each rule is counted.
    const std::string padding(380, 'x');
    for (int i = 0; i < 3200; ++i) {
        // The index makes each rule different, so none can be merged as a duplicate. The quotes
        // and backslashes need escaping in JSON, so the joined text also shows whether escapes
        // survive the splitting.
        rules.push_back("big.test#$#.c" + std::to_string(i) + padding + "[title=\"q\\\\" + std::to_string(i) +
                        "\"] { display: none !important; }");
    }
    convertIntoGroup(home.path(), rules);

    // A second engine, in the test's own process, reads the same converted files and gives the
    // answer the host is compared with.
    engine::WebExtension engine(home.path() / "group/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters",
                                std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    const json expected = processScriptMessageAndGetResponseUserInfo(
        engine, {{"requestId", "big"}, {"url", "https://big.test/"}, {"requestedAt", 1700}});
    // Guards the premise: if the answer fitted into one frame, the test would say nothing about
    // chunks.
    ASSERT_GT(expected.dump().size(), kMaxOutgoingFrameBytes);

    HostProcess host(hostProgram(), home.path());
    host.send(requestRules(7, "https://big.test/", "big"));
    const json whole = host.next();
    // `next` returns null at a frame above the limit, so getting an object proves that each frame
    // kept within it.
    ASSERT_TRUE(whole.is_object()) << "every frame within 1 MiB";
    EXPECT_GT(host.framesOfLastMessage(), 1u);
    json info = whole.at("userInfo");
    // `verbose` is left out of the comparison by taking the expected value, as it may differ
    // between the two processes.
    info["verbose"] = expected.at("verbose");
    // JSON objects keep their keys sorted, so equal contents give equal text whatever order the
    // keys were set in.
    EXPECT_EQ(info.dump(), expected.dump());
}

// A frame is a four-byte length in the machine's own byte order, then the body. The length does
// not count itself: "{nope" is announced as 5 and takes 9 bytes.
std::string frameOf(const std::string& body) {
    const auto length = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

// A header with no body, for lengths that must be refused or are never fulfilled.
std::string lengthOnly(uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), sizeof length); }

// Messages the host cannot use are logged and skipped; it goes on answering.
TEST(HostProgram, SkipsBrokenMessages) {
    // Each body is paired with the log line it must cause. The framing is correct in all of them,
    // so the host knows where the next message starts and can go on.
    const std::pair<std::string, const char*> cases[] = {
        {"{nope", "skipped a message that is no JSON object"},
        {R"({"page":1})", "skipped a message without a type"},
        {R"({"type":"message","name":"requestRules"})", "skipped \"message\" without a valid \"page\""},
        {R"({"type":"blockedResources","page":-3,"contentBlocker":"x","urls":[]})",
         "skipped \"blockedResources\" without a valid \"page\""},
        {R"({"type":"blockedResources","page":3,"contentBlocker":"x","urls":[1]})",
         "skipped \"blockedResources\" without a valid \"urls\""},
        {R"({"type":"reply","requestId":99,"result":null})", "skipped a reply to no pending question (99)"},
        {R"({"type":"pageClosed","page":"1"})", "skipped \"pageClosed\" without a valid \"page\""},
    };
    tessiva::testing::TempDir home{"host-program-skips"};
    convertIntoGroup(home.path(), {"example.org#$#.banner { display: none !important; }"});
    HostProcess host(hostProgram(), home.path());
    // Sent as raw bytes because `send` takes a JSON value and could not produce the first body.
    for (const auto& [body, logged] : cases) host.sendRaw(frameOf(body));
    // A closed tab is taken, not skipped.
    host.send({{"type", "pageClosed"}, {"page", 1}});
    // The answer to this request shows that the host has got past all the messages before it.
    host.send(requestRules(1, "https://example.org/"));
    json answer = host.next();
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer.at("userInfo").at("payload").at("css"), json({".banner { display: none !important; }"}));
    // The host has to end before its log is read, or lines could still be on their way.
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
    const std::string log = sharedLog(home.path());
    for (const auto& [body, logged] : cases) EXPECT_NE(log.find(logged), std::string::npos) << logged;
    EXPECT_EQ(log.find("skipped a message of unknown type \"pageClosed\""), std::string::npos);
    // First and last match at the same place mean one match: the page given as the string "1" was
    // skipped, the number 1 was not. The loop above has already shown that there is a match.
    EXPECT_EQ(log.find("skipped \"pageClosed\""), log.rfind("skipped \"pageClosed\"")) << "the good one is taken";
}

// Broken framing ends the host with status 1 and says why.
TEST(HostProgram, StopsOnBrokenFraming) {
    // 80 MiB is 83886080 bytes, above the limit of 64 MiB, 67108864, and is refused on the length
    // alone. The second case announces 50 bytes and gives 7. The third stops after two of the four
    // length bytes; its size is passed explicitly because the text contains a zero byte.
    const std::pair<std::string, const char*> cases[] = {
        {lengthOnly(80u * 1024 * 1024), "broken framing, frame above the limit (83886080 bytes, at most 67108864)"},
        {lengthOnly(50) + "{\"type\"", "broken framing, input ended inside a frame"},
        {std::string("\x05\x00", 2), "broken framing, input ended inside a frame"},
    };
    tessiva::testing::TempDir home{"host-program-frames"};
    for (const auto& [bytes, logged] : cases) {
        SCOPED_TRACE(logged);
        // Two cases expect the same log line, so the log of the round before must go or it could
        // satisfy this one.
        std::filesystem::remove_all(home.path() / "group/Library/Logs");
        HostProcess host(hostProgram(), home.path());
        host.sendRaw(bytes);
        // The cut-off cases need this: until the input ends, the host would wait for the rest of
        // the frame.
        host.closeInput();
        EXPECT_EQ(host.wait(), 1);
        EXPECT_NE(sharedLog(home.path()).find(logged), std::string::npos) << sharedLog(home.path());
    }
}

TEST(HostProgram, AnUnusableDataRootEndsWithAMessageAndStatusOne) {
    tessiva::testing::TempDir dir{"host-program-root"};
    // A regular file stands where a parent folder is needed, so no folder can be created below it,
    // whatever rights the user has.
    const auto file = dir.path() / "file";
    { std::ofstream(file) << "x"; }
    // Started through env, which sets the two variables for the host alone and leaves the test's
    // own environment as it is.
    const auto [status, output] = SystemUtil::cliUtilText(
        "/usr/bin/env", {"TESSIVA_HOME=" + (file / "home").string(), "XDG_RUNTIME_DIR=" + dir.path().string(),
                         hostProgram().string()},
        std::nullopt, true);
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(output);
    // rfind from position 0 tests for a beginning: the reason that follows the path is left open.
    EXPECT_EQ(output->rfind("tessiva-extension-host: cannot start: data root not usable: " + (file / "home").string(), 0), 0u)
        << *output;
}

}  // namespace
}  // namespace tessiva::extension
