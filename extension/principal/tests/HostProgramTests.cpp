// The extension-host program spawned as a browser starts it, answering over its
// standard input and output from the engine files the main application's conversion
// wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "extension/host/AdvancedBlockerHandler.h"
#include "extension/principal/tests/HostProcess.h"
#include "extension/principal/tests/PipelineRules.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using namespace testing;

json requestRules(BrowserId page, const std::string& url, json requestId = "r1") {
    return {{"type", "message"},
            {"page", page},
            {"name", "requestRules"},
            {"userInfo", {{"requestId", std::move(requestId)}, {"url", url}, {"requestedAt", 1700}}}};
}

std::string sharedLog(const std::filesystem::path& home) {
    std::ifstream in(home / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HostProgram, AnswersRequestRulesFromThePipelinesEngine) {
    tessiva::testing::TempDir home{"host-program"};
    convertIntoGroup(home.path(), {"||ads.test^", "example.org#$#.banner { display: none !important; }",
                                   "example.org#?#div:has(> .ad)",
                                   "example.org#%#window.hostMarker = true;",
                                   "example.org#%#//scriptlet('set-constant', 'adsEnabled', 'false')"});
    HostProcess host(hostProgram(), home.path());
    host.send(requestRules(41, "https://www.example.org/page"));
    json answer = host.next();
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
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

// Over 1 MiB the answer travels in chunks, each within the browser's limit, that join
// into exactly the message the engine gives.
TEST(HostProgram, SplitsALargeAnswerIntoChunksThatJoinByteExact) {
    tessiva::testing::TempDir home{"host-program-large"};
    std::vector<std::string> rules;
    const std::string padding(380, 'x');
    for (int i = 0; i < 3200; ++i) {
        rules.push_back("big.test#$#.c" + std::to_string(i) + padding + "[title=\"q\\\\" + std::to_string(i) +
                        "\"] { display: none !important; }");
    }
    convertIntoGroup(home.path(), rules);

    engine::WebExtension engine(home.path() / "group/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters",
                                std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    const json expected = processScriptMessageAndGetResponseUserInfo(
        engine, {{"requestId", "big"}, {"url", "https://big.test/"}, {"requestedAt", 1700}});
    ASSERT_GT(expected.dump().size(), kMaxOutgoingFrameBytes);

    HostProcess host(hostProgram(), home.path());
    host.send(requestRules(7, "https://big.test/", "big"));
    ChunkJoiner joiner;
    std::optional<json> whole;
    size_t frames = 0;
    while (!whole) {
        ReadFrame frame = host.nextFrame();
        ASSERT_EQ(frame.status, ReadFrame::Status::message) << "every frame within 1 MiB";
        ++frames;
        whole = joiner.add(json::parse(frame.body));
    }
    EXPECT_GT(frames, 1u);
    json info = whole->at("userInfo");
    info["verbose"] = expected.at("verbose");
    EXPECT_EQ(info.dump(), expected.dump());
}

TEST(HostProgram, SkipsBrokenMessagesAndStopsOnBrokenFraming) {
    struct Case {
        const char* label;
        std::string bytes;
        // Exit status once the input ends; the log line that says why.
        int status;
        const char* logged;
    };
    auto frame = [](std::string body) {
        const auto length = static_cast<uint32_t>(body.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
    };
    auto header = [](uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), sizeof length); };
    const Case cases[] = {
        {"no JSON", frame("{nope"), 0, "skipped a message that is no JSON object"},
        {"no type", frame(R"({"page":1})"), 0, "skipped a message without a type"},
        {"message without page", frame(R"({"type":"message","name":"requestRules"})"), 0,
         "skipped \"message\" without a valid \"page\""},
        {"negative page id", frame(R"({"type":"message","name":"x","page":-3})"), 0,
         "skipped \"message\" without a valid \"page\""},
        {"frame above the limit", header(80u * 1024 * 1024), 1, "broken framing, frame above the limit"},
        {"input ends inside a frame", header(50) + "{\"type\"", 1, "broken framing, input ended inside a frame"},
        {"input ends inside a length", std::string("\x05\x00", 2), 1, "broken framing, input ended inside a frame"},
    };
    tessiva::testing::TempDir home{"host-program-frames"};
    convertIntoGroup(home.path(), {"example.org#$#.banner { display: none !important; }"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HostProcess host(hostProgram(), home.path());
        host.sendRaw(c.bytes);
        if (c.status == 0) {
            // The host goes on: the next request is answered.
            host.send(requestRules(1, "https://example.org/"));
            json answer = host.next();
            ASSERT_FALSE(answer.is_null());
            EXPECT_EQ(answer.at("userInfo").at("payload").at("css"), json({".banner { display: none !important; }"}));
        }
        host.closeInput();
        EXPECT_EQ(host.wait(), c.status);
        EXPECT_NE(sharedLog(home.path()).find(c.logged), std::string::npos) << sharedLog(home.path());
    }
}

}  // namespace
}  // namespace tessiva::extension
