// The URL-filter extension as a real process, driven over its standard input and
// output the way the URL-filter manager drives it, against a loopback filters server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "platform/preferences/UserDefaults.h"
#include "shared/keychain/KeychainLocations.h"
#include "testsupport/TempDir.h"
#include "urlfilter/tests/BloomServer.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::urlfilter {
namespace {

namespace fs = std::filesystem;
using test::BloomServer;
using test::paramsDocument;
using Json = nlohmann::json;

// The length is given because the fourth byte is zero: built from the literal alone, the string
// would end after three bytes. Four bytes and the ten of " bit array" make 14.
const std::string kBitArray = std::string("\x01\x80\xff\x00 bit array", 14);

// Gives each test a home directory, a keychain and a filters server of its own. The program under
// test is a separate process, so the tests reach it only through the environment, files, its input
// and output, and the server.
class ExtensionProgram : public ::testing::Test {
protected:
    // The environment is set here, before start() launches the program, because a child process
    // takes over the environment as it is at launch.
    ExtensionProgram() : dir_("tessiva-urlfilter") {
        ::setenv("TESSIVA_HOME", home().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        fs::create_directories(home() / "group");
        fs::permissions(home(), fs::perms::owner_all);
        // Each level's parameters come from the loopback server.
        server_.writeDeveloperConfig(home() / "devConfig.json");
        // Points the test process's own keychain access into the temporary directory, so that
        // storeLevel() writes where the tests expect it.
        setKeychainLocations({dir_.path() / "private", home() / "group", std::string("tests")});
        serve("essential", "build-1");
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path dataFile() const { return home() / "group" / "urlfilter-prefilter-bloomfilterdata"; }
    fs::path logFile() const { return home() / "group/Library/Logs/com.brakvel.safari.Brakvel/Tessiva-group.log"; }

    void serve(const std::string& level, const std::string& tag, const std::map<std::string, std::string>& members = {}) {
        auto document = members;
        // emplace() does not replace an existing key, so a "tag" in `members` wins over the
        // parameter. The dump() adds the quotes that paramsDocument() needs for a string.
        document.emplace("tag", Json(tag).dump());
        server_.setParams(level, {200, paramsDocument(server_.url("/data"), document)});
        server_.setData({200, kBitArray, "application/octet-stream"});
    }

    // Stores the level as text, as given, which lets a test put in values that are no valid level.
    // No text removes the item.
    void storeLevel(const std::optional<std::string>& text) {
        app::Keychain keychain(std::make_shared<app::KeyChainItemStore>());
        if (text) {
            keychain.setShared(app::KeychainItemKey::urlFilterProtectionLevelOption, *text);
        } else {
            keychain.remove(app::fullKey(app::KeychainItemKey::urlFilterProtectionLevelOption),
                            app::kSharedKeychainAccessGroup, app::kSharedKeychainService);
        }
    }

    // Gives the record's raw bytes, so tests can compare the exact stored text. A missing value
    // and a value of another type both read as nothing.
    std::optional<std::vector<uint8_t>> storedMetadata() {
        auto suite = platform::UserDefaults::groupSuite(app::kGroupSuiteName);
        auto value = suite->object("urlFilterBloomMetadata");
        if (!value) return std::nullopt;
        const auto* data = value->get<platform::PreferenceData>();
        if (!data) return std::nullopt;
        return std::vector<uint8_t>(data->begin(), data->end());
    }

    static std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    std::unique_ptr<xpc::test::Program> start() {
        return std::make_unique<xpc::test::Program>(std::vector<std::string>{URLFILTER_PROGRAM});
    }

    // Sends one request and takes the next line as its answer, so it fits only when no other
    // answer is outstanding. EXPECT is used because the ASSERT macros cannot return from a
    // function with a result; without an answer the caller gets a null value, which fails its own
    // comparison.
    static Json ask(xpc::test::Program& program, const Json& request) {
        program.send(request.dump());
        const auto line = program.readLine();
        EXPECT_TRUE(line) << "no answer to " << request.dump();
        return line ? Json::parse(*line) : Json();
    }

    static Json fetch(xpc::test::Program& program, int id, const std::optional<std::string>& tag = std::nullopt) {
        Json request{{"id", id}, {"call", "fetchPrefilter"}};
        if (tag) request["existingPrefilterTag"] = *tag;
        return ask(program, request);
    }

    // One whole run: start, a fetch with `tag`, stop; the fetch's answer.
    Json fetchOnce(const std::optional<std::string>& tag = std::nullopt) {
        auto program = start();
        // The answer is compared as a whole, so an extra member beside the id would fail the test
        // too.
        EXPECT_EQ(ask(*program, {{"id", 1}, {"call", "start"}}), (Json{{"id", 1}}));
        auto answer = fetch(*program, 2, tag);
        // Reason 9 is the one whose sentence the full-fetch test looks for in the log.
        EXPECT_EQ(ask(*program, {{"id", 3}, {"call", "stop"}, {"reason", 9}}), (Json{{"id", 3}}));
        EXPECT_EQ(program->finish(), 0);
        return answer;
    }

    // A log that does not exist yet reads as empty, so a search in it fails as an ordinary
    // expectation and not with a file error.
    std::string log() const { return fs::exists(logFile()) ? testing::readFile(logFile()) : std::string(); }

    // The directory is declared before the server, so it is created first and removed last.
    testing::TempDir dir_;
    BloomServer server_;
};

TEST_F(ExtensionProgram, AFullFetchStoresTheBitArrayAndTheRecordAndAnswersThePrefilter) {
    // 4294967295 is the largest seed that fits 32 bits, and the member "extra" must not make the
    // decoding fail.
    serve("essential", "build-7",
          {{"timeUpdated", "978308200"}, {"numberOfBits", "4096"}, {"extra", "\"ignored\""}, {"murmurSeed", "4294967295"}});
    const auto answer = fetchOnce();

    EXPECT_EQ(answer["id"], 2);
    EXPECT_EQ(answer["prefilter"], (Json{{"tag", "build-7"},
                                         {"bitCount", 4096},
                                         {"hashCount", 7},
                                         {"murmurSeed", 4294967295u},
                                         {"dataFile", dataFile().string()}}));
    EXPECT_EQ(testing::readFile(dataFile()), kBitArray);
    // Nothing but the data file, the keychain, the suite and the logs: no temporary file stays.
    for (const auto& entry : fs::directory_iterator(home() / "group")) {
        // The data file's own name has no dot before "urlfilter", so it passes; a dot-prefixed
        // temporary name such as ".urlfilter-..." would not.
        EXPECT_EQ(entry.path().filename().string().find(".urlfilter"), std::string::npos) << entry.path();
    }
    const auto metadata = storedMetadata();
    ASSERT_TRUE(metadata);
    // The stored time counts from the start of 2001, which is 978307200 in Unix seconds: 978308200
    // becomes 1000.0. The member order and the number format are part of the comparison.
    EXPECT_EQ(text(*metadata), R"({"rulesCount":120,"timeUpdated":1000.0,"tag":"build-7"})");
    EXPECT_EQ(server_.requests("/data"), 1);

    const auto records = log();
    EXPECT_NE(records.find("com.brakvel.safari.Brakvel.Sievelet"), std::string::npos);
    EXPECT_NE(records.find("Prefilter created successfully with tag build-7"), std::string::npos);
    EXPECT_NE(records.find("stop: The associated configuration was disabled."), std::string::npos);
}

TEST_F(ExtensionProgram, AnEqualTagRefreshesTheRecordWithoutDownloadingTheBitArray) {
    serve("essential", "same", {{"rulesCount", "55"}, {"timeUpdated", "1780000000"}});
    const auto answer = fetchOnce("same");

    EXPECT_TRUE(answer["prefilter"].is_null());
    EXPECT_EQ(server_.requests("/data"), 0);
    // No fetch ran before this one, so the missing file also shows that the answer rests on the
    // tag alone and not on a file being there.
    EXPECT_FALSE(fs::exists(dataFile()));
    const auto metadata = storedMetadata();
    ASSERT_TRUE(metadata);
    // 1780000000 less 978307200 gives 801692800.
    EXPECT_EQ(text(*metadata), R"({"rulesCount":55,"timeUpdated":801692800.0,"tag":"same"})");
    EXPECT_NE(log().find("Bloom filter tag unchanged (same), returning nil"), std::string::npos);
}

// A failing fetch hands over nothing and leaves the previous file and record as they were.
struct FailureCase {
    const char* name;
    // Changes the server's answers between the good fetch and the failing one.
    std::function<void(BloomServer&)> breakServer;
    // A part of the log text that tells this failure from the others, since the answer itself is
    // the same null for all of them.
    const char* logged;
    // GoogleTest prints a parameter through this function; without it the failure message would
    // show the struct's raw bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedFetch : public ExtensionProgram, public ::testing::WithParamInterface<FailureCase> {};

// A good fetch first puts a file and a record in place, then the server is broken and a new
// process fetches again. That second fetch sends no tag, so its null answer cannot come from the
// unchanged-tag path.
TEST_P(FailedFetch, KeepsThePreviousFileAndRecord) {
    ASSERT_FALSE(fetchOnce()["prefilter"].is_null());
    const auto fileBefore = testing::readFile(dataFile());
    const auto recordBefore = storedMetadata();
    ASSERT_TRUE(recordBefore);

    GetParam().breakServer(server_);
    const auto answer = fetchOnce();

    EXPECT_TRUE(answer["prefilter"].is_null()) << answer.dump();
    EXPECT_EQ(testing::readFile(dataFile()), fileBefore);
    EXPECT_EQ(storedMetadata(), recordBefore);
    // The first run succeeded, so the failure text can only come from the second.
    EXPECT_NE(log().find(GetParam().logged), std::string::npos) << log();
}

// Status and body are captured by value, because the function runs long after the arguments of the
// test table are gone.
std::function<void(BloomServer&)> withParams(int status, std::string body) {
    return [status, body](BloomServer& server) { server.setParams("essential", {status, body}); };
}

// Builds a parameters document that is sound except for the given members. Its tag defaults to
// "build-2", which differs from the "build-1" of the first fetch; a tag among the members takes
// precedence.
std::function<void(BloomServer&)> withMembers(std::map<std::string, std::string> members) {
    return [members](BloomServer& server) {
        auto document = members;
        document.emplace("tag", "\"build-2\"");
        server.setParams("essential", {200, paramsDocument(server.url("/data"), document)});
    };
}

// The cases fail at different stages: the status or text of the parameters document, a single
// member of it, and the download of the bit array. The seed 4294967296 is one above the largest
// that fits 32 bits, the value the full-fetch test accepts.
INSTANTIATE_TEST_SUITE_P(
    ExtensionProgram, FailedFetch,
    ::testing::Values(
        FailureCase{"DataNotFound",
                    [](BloomServer& server) {
                        // The new document is sound, so the fetch gets as far as the bit array and
                        // fails on its 404.
                        withMembers({})(server);
                        server.setData({404, "gone", "text/plain"});
                    },
                    "Failed to fetch or parse bloom filter params: HTTP status 404"},
        FailureCase{"ParamsServerErrorWithADocument",
                    [](BloomServer& server) {
                        // The body would decode, so only the status can make this fetch fail.
                        server.setParams("essential", {500, paramsDocument(server.url("/data"), {{"tag", "\"x\""}})});
                    },
                    "Failed to fetch or parse bloom filter params: HTTP status 500"},
        FailureCase{"ParamsNotJSON", withParams(200, "<html>maintenance</html>"), "Failed to decode bloom params: "},
        FailureCase{"SeedTooLarge", withMembers({{"murmurSeed", "4294967296"}}), "Failed to decode bloom params: "},
        FailureCase{"SeedNegative", withMembers({{"murmurSeed", "-1"}}), "Failed to decode bloom params: "},
        FailureCase{"TagMissing", withParams(200, R"({"url":"http://127.0.0.1:1/x"})"), "\"falsePositiveTolerance\" is missing"},
        FailureCase{"DataFromAFile", withMembers({{"url", "\"file:///etc/hostname\""}}),
                    "Failed to fetch or parse bloom filter params: "},
        FailureCase{"DataPortClosed", withMembers({{"url", "\"http://127.0.0.1:1/data\""}}),
                    "Failed to fetch or parse bloom filter params: "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ExtensionProgram, ARecordWithoutRulesIsSkippedButThePrefilterIsStillHandedOver) {
    serve("essential", "empty", {{"rulesCount", "0"}, {"timeUpdated", "1780000000"}});
    const auto answer = fetchOnce();

    EXPECT_EQ(answer["prefilter"]["tag"], "empty");
    // Nothing was stored before in this test, so the record must be absent altogether and not
    // merely unchanged.
    EXPECT_FALSE(storedMetadata());
    EXPECT_NE(log().find("Skipping bloom metadata with invalid values: rulesCount=0, timeUpdated=1780000000"),
              std::string::npos);
}

struct LevelCase {
    const char* name;
    // The keychain item's text; nothing means that the item is missing.
    std::optional<std::string> stored;
    const char* level;
    friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class StoredLevel : public ExtensionProgram, public ::testing::WithParamInterface<LevelCase> {};

// The tag served is the level's own name. The fixture has set up only the essential level, as
// "build-1", so a wrong choice shows up as that tag or, for a level with no document, as a null
// prefilter.
TEST_P(StoredLevel, SelectsTheLevelsParameters) {
    storeLevel(GetParam().stored);
    serve(GetParam().level, GetParam().level);
    EXPECT_EQ(fetchOnce()["prefilter"]["tag"], GetParam().level);
}

// "+2" shows that a leading plus sign is accepted. A number outside the known levels, text that is
// no number and a missing item all fall back to essential.
INSTANTIATE_TEST_SUITE_P(ExtensionProgram, StoredLevel,
                         ::testing::Values(LevelCase{"Safe", "1", "safe"}, LevelCase{"Family", "+2", "family"},
                                           LevelCase{"Seven", "7", "essential"},
                                           LevelCase{"Negative", "-1", "essential"},
                                           LevelCase{"NotANumber", "x", "essential"},
                                           LevelCase{"Missing", std::nullopt, "essential"}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(ExtensionProgram, OverlappingFetchesAreBothAnswered) {
    // The first bit array is held back until the second fetch has asked for its
    // parameters: a program that fetched one at a time would never answer.
    server_.onData([this] { server_.waitForRequests("/bloom-essential.json", 2); });
    auto program = start();
    program->send(Json{{"id", 1}, {"call", "fetchPrefilter"}}.dump());
    program->send(Json{{"id", 2}, {"call", "fetchPrefilter"}}.dump());
    // Answers may come in either order, so the ids are collected in a set. The final comparison
    // fails if one id was answered twice and the other not at all.
    std::set<int> answered;
    for (int i = 0; i < 2; ++i) {
        const auto line = program->readLine();
        ASSERT_TRUE(line);
        const auto answer = Json::parse(*line);
        EXPECT_EQ(answer["prefilter"]["tag"], "build-1");
        answered.insert(answer["id"].get<int>());
    }
    EXPECT_EQ(answered, (std::set<int>{1, 2}));
    EXPECT_EQ(program->finish(), 0);
}

TEST_F(ExtensionProgram, BadLinesAreSkippedAndUnknownStopReasonsNamed) {
    auto program = start();
    // In turn: no JSON, JSON that is no object, a missing id, an unknown call, and an id that is a
    // string.
    for (const char* bad : {"not json", "[1,2]", R"({"call":"start"})", R"({"id":4,"call":"reboot"})",
                            R"({"id":"5","call":"start"})"}) {
        program->send(bad);
    }
    // 71680 bytes, above the limit of 65536 for a line.
    program->send(std::string(70 * 1024, 'x'));
    // 60000 bytes stay below the line limit, so this request gets past the length check and is
    // turned down for its nesting.
    program->send(std::string(30000, '[') + std::string(30000, ']'));
    // ask() takes the very next line, so receiving id 6 here shows that none of the bad lines was
    // answered and that the session still works.
    EXPECT_EQ(ask(*program, {{"id", 6}, {"call", "start"}}), (Json{{"id", 6}}));
    // 99 lies outside the known reasons 0 to 17; the stop is answered like any other, and only the
    // log text differs.
    EXPECT_EQ(ask(*program, {{"id", 7}, {"call", "stop"}, {"reason", 99}}), (Json{{"id", 7}}));
    EXPECT_EQ(program->finish(), 0);
    const auto records = log();
    EXPECT_NE(records.find("Malformed request skipped (not a JSON object): not json"), std::string::npos);
    EXPECT_NE(records.find("Malformed request skipped (unknown call)"), std::string::npos);
    EXPECT_NE(records.find("Request longer than 65536 bytes skipped"), std::string::npos);
    EXPECT_NE(records.find("Malformed request skipped (nested too deep)"), std::string::npos);
    EXPECT_NE(records.find("stop: Unknown reason."), std::string::npos);
}

// Unlike fetchOnce(), this test sends no "stop", so the exit status 0 covers the other way a
// session may end.
TEST_F(ExtensionProgram, EndOfInputEndsTheProgram) {
    auto program = start();
    EXPECT_EQ(ask(*program, {{"id", 1}, {"call", "start"}}), (Json{{"id", 1}}));
    EXPECT_EQ(program->finish(), 0);
}

}  // namespace
}  // namespace tessiva::urlfilter
