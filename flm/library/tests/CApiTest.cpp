// The library driven through its six C functions, with lists served by a real
// loopback HTTP server and the database in a real SQLite file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <filesystem>
#include <thread>

#include "flm/library/tests/FlmSession.h"
#include "flm/library/tests/LoopbackServer.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm::library::testing {
namespace {

namespace fs = std::filesystem;

// Google Test cases send protobuf requests through a session and compare the answers with lists
// the test itself put on the loopback server. The CApiTest fixture serves a catalogue and two
// lists and opens a session on a fresh directory. Its installBoth() then brings the database to
// the state many tests start from. Tests change what the server answers, call update() or pull
// again, and read the outcome back through activeRules() and stored(). What the server should
// answer has to be set before the call that downloads it. Two parameterised suites repeat one
// check over a table of broken answers.
constexpr int32_t kUserRules = -1;

// The argument is spliced in unescaped, so it must be a complete JSON array. Its filters can refer
// to groups 1 and 2 and to tag 1, which are declared here.
std::string catalogueJson(const std::string& filtersJson) {
    return R"({"groups": [{"groupId": 1, "groupName": "Ad blocking", "displayNumber": 1},
                          {"groupId": 2, "groupName": "Privacy", "displayNumber": 2}],
               "tags": [{"tagId": 1, "keyword": "recommended"}],
               "filters": )" +
           filtersJson + "}";
}

// The addresses are asked of the running server, so the text can only be built once the server
// member exists. Filter 2 has a tag, trust and an expiry of 86400, the number of seconds in the "1
// day" of its list header. Filter 3 leaves these out.
std::string twoFilters(const LoopbackServer& server) {
    return R"([{"filterId": 2, "groupId": 1, "name": "Ads", "downloadUrl": ")" + server.url("/ads.txt") +
           R"(", "tags": [1], "trusted": true, "expires": 86400},
              {"filterId": 3, "groupId": 2, "name": "Trackers", "downloadUrl": ")" + server.url("/trackers.txt") +
           R"(", "languages": ["en"]}])";
}

// Splits at LF and drops empty lines, so "a\n\nb\n" gives "a" and "b". A CR is not removed: one
// left behind by the library would make a comparison fail. Blank rules cannot be checked through
// this helper.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes size() so that a last line without LF is still taken: end becomes
    // size() and start then passes it, which ends the loop. For "a\n" the second pass starts at 2,
    // finds an empty piece and adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

pb::EmptyRequest empty() { return {}; }

class CApiTest : public ::testing::Test {
protected:
    // The documents are in place before the session opens, and the configuration points at them.
    // Nothing is pulled here, so a test that needs catalogue filters calls installBoth() or pulls
    // by itself.
    void SetUp() override {
        server.set("/filters.json", catalogueJson(twoFilters(server)));
        server.set("/filters_i18n.json", R"({"groups": {"1": {"de": {"name": "Werbung"}}}})");
        server.set("/ads.txt", "! Title: Ads list\n! Version: 1\n! Expires: 1 day\n||ads.example^\n##.banner\n");
        // This list has CR LF line ends while the other has LF, so tests that read both cover both
        // forms.
        server.set("/trackers.txt", "! Title: Trackers\r\n||track.example^\r\n||pixel.example^\r\n");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a session
        // that did not open.
        ASSERT_EQ(session.open(config()), std::nullopt);
    }

    pb::Configuration config() {
        pb::Configuration c;
        c.set_working_directory((dir / "db").string());
        c.set_metadata_url(server.url("/filters.json"));
        c.set_metadata_locales_url(server.url("/filters_i18n.json"));
        c.set_locale("en");
        c.set_request_timeout_ms(2000);  // a hanging download ends at it; a busy machine answers well within
        c.set_auto_lift_up_database(true);
        // The constant decides "!#if brakvel_ext_safari" in a list: the include test expects that
        // branch to be kept and the "!#else" branch to go.
        c.mutable_filters_compilation_policy()->add_constants("brakvel_ext_safari");
        return c;
    }

    // Pulls the catalogue, installs and enables both filters and downloads them.
    void installBoth() {
        // The pull has to come first: a new database holds only the user rules, so ids 2 and 3 are
        // unknown until the catalogue is stored.
        session.call<pb::PullMetadataResponse>(kPullMetadata, empty());
        pb::InstallFilterListsRequest install;
        install.add_ids(2);
        install.add_ids(3);
        install.set_is_installed(true);
        EXPECT_EQ(session.call<pb::InstallFilterListsResponse>(kInstallFilterLists, install).count(), 2);
        pb::EnableFilterListsRequest enable;
        *enable.mutable_ids() = install.ids();
        enable.set_is_enabled(true);
        EXPECT_EQ(session.call<pb::EnableFilterListsResponse>(kEnableFilterLists, enable).count(), 2);
        // This is the first download of both lists, hence two updated entries. It also counts as
        // one hit per list on the server, which tests that look at hits() must allow for.
        auto updated = update();
        EXPECT_EQ(updated.updated_list_size(), 2);
    }

    // Ignoring the expiry is what makes a second call right after installBoth() ask the server
    // again. A regular update would skip lists downloaded a moment ago.
    pb::UpdateResult update() {
        pb::UpdateFiltersRequest request;
        request.set_ignore_filters_expiration(true);
        request.set_loose_timeout(20);
        return session.call<pb::UpdateFiltersResponse>(kUpdateFilters, request).result();
    }

    // Keyed by filter id, so tests do not depend on the order of the answer. Indexing the map with
    // an absent id gives an empty message, so a comparison of rules then fails instead of
    // crashing. Absence itself is tested with count().
    std::map<int32_t, pb::ActiveRulesInfoRaw> activeRules() {
        std::map<int32_t, pb::ActiveRulesInfoRaw> out;
        const auto response = session.call<pb::GetActiveRulesRawResponse>(kGetActiveRulesRaw, pb::GetActiveRulesRawRequest());
        for (const auto& r : response.rules()) out[r.filter_id()] = r;
        return out;
    }

    // An id the database does not hold comes back as an answer without a list, not as an error,
    // and becomes nullopt here. This lets a test assert that a filter is gone.
    std::optional<pb::StoredFilterMetadata> stored(int32_t id) {
        pb::GetStoredFilterMetadataByIdRequest request;
        request.set_id(id);
        auto response = session.call<pb::GetStoredFilterMetadataByIdResponse>(kGetStoredFilterMetadataById, request);
        if (!response.has_filter_list()) return std::nullopt;
        return response.filter_list();
    }

    ::tessiva::testing::TempDir dir{"flm-capi"};
    // Members are built in the order written and destroyed in reverse, so the session ends before
    // the server stops and before the directory with its database is removed. Keep this order when
    // adding members.
    LoopbackServer server;
    FlmSession session;
};

TEST(CApiContractTest, ExportsExactlyTheSixFunctions) {
    // nm lists the dynamic symbols the built library defines, so the test sees what a program
    // linking to it sees rather than what a header declares.
    FILE* pipe = ::popen((std::string("nm -D --defined-only ") + TESSIVA_FLM_LIBRARY).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const auto space = text.rfind(' ');
        // The name is what follows the last space, without the line end. In "0000 T flm_x\n" the
        // space is at 6 and the last character before LF at 11, so 11 - 6 = 5 characters are
        // taken: "flm_x".
        if (space != std::string::npos) names.insert(text.substr(space + 1, text.find_last_not_of("\n") - space));
    }
    ASSERT_EQ(::pclose(pipe), 0);
    // Comparing whole sets fails for a missing function and also for an internal symbol that has
    // become visible.
    EXPECT_EQ(names, (std::set<std::string>{"flm_call_protobuf", "flm_default_configuration_protobuf", "flm_free_handle",
                                            "flm_free_response", "flm_get_constants", "flm_init_protobuf"}));
}

TEST(CApiContractTest, DefaultConfigurationNamesTheBundledCatalogue) {
    const auto result = takeRecord(flm_default_configuration_protobuf());
    ASSERT_FALSE(result.error);
    auto config = ::tessiva::flm::decode<pb::Configuration>(result.bytes);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->request_timeout_ms(), 60000);
    EXPECT_TRUE(config->auto_lift_up_database());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_TRUE(config->metadata_url().rfind("file://", 0) == 0) << config->metadata_url();
    EXPECT_TRUE(fs::exists(config->metadata_url().substr(7)));
}

TEST(CApiContractTest, ConstantsAreFixed) {
    const FlmConstants c = flm_get_constants();
    // The tests use their own kUserRules, so this check ties it to the number callers of the
    // library are given.
    EXPECT_EQ(c.user_rules_id, kUserRules);
    EXPECT_EQ(c.custom_group_id, 0);
    EXPECT_EQ(c.special_group_id, -1);
    EXPECT_EQ(c.smallest_filter_id, -1);
}

TEST(CApiContractTest, InitFailuresAreErrorRecordsWithoutHandle) {
    pb::Configuration noDirectory;
    FlmSession session;
    // A configuration that decodes but lacks a required field is refused with the name of that
    // field, and the session is left with a null handle.
    auto error = session.open(noDirectory);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->field_is_empty().field_name(), "working_directory");
    EXPECT_EQ(session.handle(), nullptr);

    // These bytes do not decode as a Configuration at all. The error kind therefore differs from
    // the one above, where decoding worked and a field was empty.
    const uint8_t garbage[] = {0x0A, 0x05, 0x01};
    auto result = takeRecord(flm_init_protobuf(garbage, sizeof garbage));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->has_invalid_configuration());
}

TEST(CApiContractTest, CallsWithoutHandleOrWithBadBytesFailCleanly) {
    // Even without a handle the caller gets a record to read and release, not a crash.
    auto noHandle = takeRecord(flm_call_protobuf(nullptr, kGetAllGroups, nullptr, 0));
    ASSERT_TRUE(noHandle.error);
    ::tessiva::testing::TempDir dir{"flm-capi"};
    FlmSession session;
    pb::Configuration c;
    // Only the directory is set: that is enough to open a session, since no catalogue is asked for
    // here.
    c.set_working_directory(dir.path().string());
    ASSERT_EQ(session.open(c), std::nullopt);
    const uint8_t truncated[] = {0x0A, 0x09, 0x01};
    // Undecodable bytes for a call are reported as the "other" kind, while the same fault at init
    // is an invalid configuration. Callers that tell errors apart rely on this difference.
    auto bad = takeRecord(flm_call_protobuf(session.handle(), kEnableFilterLists, truncated, sizeof truncated));
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.error->has_other());
    // 30 is not a method the library answers. The handle is good, so the refusal comes from the
    // method number alone.
    auto unknown = takeRecord(flm_call_protobuf(session.handle(), 30, nullptr, 0));
    ASSERT_TRUE(unknown.error);
    EXPECT_TRUE(unknown.error->has_invalid_configuration());
}

TEST_F(CApiTest, NewDatabaseHoldsOnlyTheUserRulesFilter) {
    // No pull has happened yet, so this is the state that opening alone creates: the user rules
    // filter exists from the start, enabled and not counted as custom.
    const auto filters = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, empty());
    ASSERT_EQ(filters.filter_lists_size(), 1);
    EXPECT_EQ(filters.filter_lists(0).id(), kUserRules);
    EXPECT_TRUE(filters.filter_lists(0).is_enabled());
    EXPECT_FALSE(filters.filter_lists(0).is_custom());
    const auto version = session.call<pb::GetDatabaseVersionResponse>(kGetDatabaseVersion, empty());
    EXPECT_TRUE(version.has_version());
    EXPECT_GT(version.version(), 0);
    const auto path = session.call<pb::GetDatabasePathResponse>(kGetDatabasePath, empty());
    EXPECT_EQ(path.path(), (dir / "db" / "bkflm_standard.db").string());
    session.call<pb::EmptyResponse>(kLiftUpDatabase, empty());
}

TEST_F(CApiTest, InstallEnableUpdateAndReadActiveRules) {
    installBoth();
    auto active = activeRules();
    ASSERT_TRUE(active.count(2));
    // The header lines starting with "!" are not among the active rules, so five served lines give
    // two.
    EXPECT_EQ(lines(active[2].rules()), (std::vector<std::string>{"||ads.example^", "##.banner"}));
    EXPECT_TRUE(active[2].is_trusted());
    EXPECT_EQ(active[2].group_id(), 1);
    // CR LF line ends become single rules.
    EXPECT_EQ(lines(active[3].rules()), (std::vector<std::string>{"||track.example^", "||pixel.example^"}));

    const auto ads = *stored(2);
    EXPECT_EQ(ads.title(), "Ads");  // the catalogue names its filters
    EXPECT_EQ(ads.version(), "1");
    EXPECT_TRUE(ads.is_installed());
    EXPECT_GT(ads.last_download_time(), 0);
    ASSERT_EQ(ads.tags_size(), 1);
    EXPECT_EQ(ads.tags(0).keyword(), "recommended");

    pb::GetRulesCountRequest counts;
    counts.add_ids(2);
    counts.add_ids(3);
    // An id that is not stored is left out of the answer, neither an error nor a zero count: three
    // ids are asked for and two come back.
    counts.add_ids(77);
    const auto c = session.call<pb::GetRulesCountResponse>(kGetRulesCount, counts);
    ASSERT_EQ(c.rules_count_by_filter_size(), 2);
    // Both lists hold two rules, so the check holds whichever filter comes first.
    EXPECT_EQ(c.rules_count_by_filter(0).rules_count(), 2);

    // is_enabled is left unset and a protobuf bool is then false, so this request disables filter
    // 3.
    pb::EnableFilterListsRequest disable;
    disable.add_ids(3);
    session.call<pb::EnableFilterListsResponse>(kEnableFilterLists, disable);
    EXPECT_FALSE(activeRules().count(3));

    const auto structured = session.call<pb::GetActiveRulesResponse>(kGetActiveRules, empty());
    const auto it = std::find_if(structured.rules().begin(), structured.rules().end(),
                                 [](const auto& r) { return r.filter_id() == 2; });
    ASSERT_NE(it, structured.rules().end());
    // Here the rules are separate entries instead of one text, and their number must agree with
    // the raw form above.
    EXPECT_EQ(it->rules_size(), 2);
}

TEST_F(CApiTest, DisabledRulesLeaveTheActiveRules) {
    installBoth();
    pb::SaveDisabledRulesRequest save;
    save.set_filter_id(2);
    save.add_disabled_rules("##.banner");
    session.call<pb::EmptyResponse>(kSaveDisabledRules, save);
    // Disabling takes effect on the next read, without a new download.
    EXPECT_EQ(lines(activeRules()[2].rules()), std::vector<std::string>{"||ads.example^"});

    pb::GetDisabledRulesRequest get;
    get.add_ids(2);
    // No filter 404 exists; it is skipped, so the answer has one entry.
    get.add_ids(404);
    const auto disabled = session.call<pb::GetDisabledRulesResponse>(kGetDisabledRules, get);
    ASSERT_EQ(disabled.rules_raw_size(), 1);
    EXPECT_EQ(disabled.rules_raw(0).text(), "##.banner\n");

    pb::GetFilterRulesAsStringsRequest strings;
    strings.add_ids(2);
    const auto raw = session.call<pb::GetFilterRulesAsStringsResponse>(kGetFilterRulesAsStrings, strings);
    ASSERT_EQ(raw.rules_list_size(), 1);
    EXPECT_NE(raw.rules_list(0).rules().find("||ads.example^"), std::string::npos);
    // The disabled rules come in a text of their own beside the rules of the list, with LF after
    // the rule.
    EXPECT_EQ(raw.rules_list(0).disabled_rules(), "##.banner\n");

    // Reading skips unknown ids, but saving for one is an error that carries the id back.
    save.set_filter_id(4242);
    EXPECT_EQ(session.failure(kSaveDisabledRules, save).entity_not_found().entity_id(), 4242);
}

TEST_F(CApiTest, UpdateAppliesANewVersion) {
    installBoth();
    server.set("/ads.txt", "! Title: Ads list\n! Version: 2\n||ads.example^\n||more-ads.example^\n");
    const auto result = update();
    ASSERT_EQ(result.updated_list_size(), 1);  // the unchanged list is not reported
    EXPECT_EQ(result.updated_list(0).id(), 2);
    EXPECT_EQ(result.updated_list(0).version(), "2");
    EXPECT_EQ(result.filters_errors_size(), 0);
    // The new text replaces the old one rather than being merged with it: "##.banner" is no longer
    // served and so is gone.
    EXPECT_EQ(lines(activeRules()[2].rules()), (std::vector<std::string>{"||ads.example^", "||more-ads.example^"}));
}

TEST_F(CApiTest, RegularUpdateSkipsListsThatHaveNotExpired) {
    installBoth();
    server.set("/ads.txt", "||changed.example^\n");
    // The flag to ignore the expiry stays unset, which is the whole difference from update().
    pb::UpdateFiltersRequest regular;
    regular.set_loose_timeout(20);
    const auto result = session.call<pb::UpdateFiltersResponse>(kUpdateFilters, regular).result();
    EXPECT_EQ(result.updated_list_size(), 0);
    // The single hit is the download made by installBoth(). The count shows that the server was
    // not even asked, which an empty list of updates alone would not prove.
    EXPECT_EQ(server.hits("/ads.txt"), 1);
}

// One way for a download to go wrong: serve makes the server misbehave and kind tells whether the
// reported error fits. The name becomes the name of the test case.
struct BrokenDownload {
    std::string name;
    std::function<void(LoopbackServer&)> serve;
    std::function<bool(const pb::UpdateFilterError&)> kind;
    // Google Test finds this by its name and prints the case name where it would otherwise dump
    // the bytes of the struct.
    friend void PrintTo(const BrokenDownload& c, std::ostream* os) { *os << c.name; }
};

class UpdateFailureTest : public CApiTest, public ::testing::WithParamInterface<BrokenDownload> {};

TEST_P(UpdateFailureTest, KeepsTheOldList) {
    installBoth();
    const std::string before = activeRules()[2].rules();
    // The server breaks only after installBoth(), because there must be a good list whose survival
    // can be checked.
    GetParam().serve(server);
    const auto result = update();
    // One error, not two: trackers.txt is still served properly, and the failure of one list must
    // not spread to the other.
    ASSERT_EQ(result.filters_errors_size(), 1);
    const auto& error = result.filters_errors(0);
    EXPECT_EQ(error.filter_id(), 2);
    EXPECT_EQ(error.filter_url(), server.url("/ads.txt"));
    EXPECT_FALSE(error.message().empty());
    EXPECT_TRUE(GetParam().kind(error)) << error.message();
    EXPECT_EQ(activeRules()[2].rules(), before);
    // Rules and version are both checked, so metadata taken from a failed download would show even
    // with the rules intact.
    EXPECT_EQ(stored(2)->version(), "1");
}

// 404, the timeout and the truncated body must be reported as HTTP client errors. Binary, HTML and
// empty bodies arrive complete and are refused for their content, so they must not be. The binary
// body gives its length, 11, since it contains zero bytes: without it the string would end at the
// first one, after 8 characters.
INSTANTIATE_TEST_SUITE_P(
    Downloads, UpdateFailureTest,
    ::testing::Values(
        BrokenDownload{"NotFound", [](LoopbackServer& s) { s.set("/ads.txt", "gone", 404); },
                       [](const auto& e) { return e.message().find("404") != std::string::npos && e.has_http_client_error(); }},
        BrokenDownload{"ServerError", [](LoopbackServer& s) { s.set("/ads.txt", "oops", 503); },
                       [](const auto& e) { return e.message().find("503") != std::string::npos; }},
        BrokenDownload{"Timeout", [](LoopbackServer& s) { s.hang("/ads.txt"); },
                       [](const auto& e) { return e.has_http_client_error(); }},
        BrokenDownload{"Binary", [](LoopbackServer& s) { s.set("/ads.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)); },
                       [](const auto& e) { return !e.has_http_client_error(); }},
        BrokenDownload{"HtmlPage", [](LoopbackServer& s) { s.set("/ads.txt", "<html><body>Log in</body></html>"); },
                       [](const auto& e) { return !e.has_http_client_error(); }},
        BrokenDownload{"Empty", [](LoopbackServer& s) { s.set("/ads.txt", ""); },
                       [](const auto& e) { return !e.has_http_client_error(); }},
        BrokenDownload{"Truncated", [](LoopbackServer& s) { s.truncate("/ads.txt", "||ads.example^\n||half", 4096); },
                       [](const auto& e) { return e.has_http_client_error(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(CApiTest, IncludesOfTheSameOriginAreSplicedIn) {
    // The include path is relative to the list's own address, so it leads to /parts/more.txt. Its
    // rule must land at the place of the directive, between the rules around it, which the ordered
    // comparison below checks.
    server.set("/ads.txt", "! Title: Ads\n||a.example^\n!#include parts/more.txt\n!#if brakvel_ext_safari\n||safari.example^\n!#else\n||other.example^\n!#endif\n");
    server.set("/parts/more.txt", "||b.example^\n");
    installBoth();
    EXPECT_EQ(lines(activeRules()[2].rules()),
              (std::vector<std::string>{"||a.example^", "||b.example^", "||safari.example^"}));

    // An include of another origin is not fetched; it stays as its line beside the list's own rules.
    server.set("/ads.txt", "||a.example^\n!#include http://127.0.0.2:1/evil.txt\n");
    // An include that is not fetched does not count as a failed update.
    EXPECT_EQ(update().filters_errors_size(), 0);
    EXPECT_EQ(lines(activeRules()[2].rules()),
              (std::vector<std::string>{"||a.example^", "!#include http://127.0.0.2:1/evil.txt"}));
}

TEST_F(CApiTest, PullOfAChangedCatalogue) {
    installBoth();
    // Stored under the old id 3, so that the check on 30 below can show that disabled rules move
    // along with the filter.
    pb::SaveDisabledRulesRequest disable;
    disable.set_filter_id(3);
    disable.add_disabled_rules("||pixel.example^");
    session.call<pb::EmptyResponse>(kSaveDisabledRules, disable);

    // 2 renamed, 3 moved to 30, 4 new; and a 5 that will be dropped next time.
    server.set("/filters.json", catalogueJson(R"([
        {"filterId": 2, "groupId": 1, "name": "Ads, renamed", "downloadUrl": ")" + server.url("/ads.txt") + R"("},
        {"filterId": 30, "groupId": 2, "name": "Trackers", "downloadUrl": ")" + server.url("/trackers.txt") + R"(", "formerIds": [3]},
        {"filterId": 4, "groupId": 2, "name": "New", "downloadUrl": ")" + server.url("/new.txt") + R"("}])"));
    // A filter listing 3 among its formerIds is a move: 30 must not appear as added, nor 3 as
    // removed. Only 4 is new.
    const auto pulled = session.call<pb::PullMetadataResponse>(kPullMetadata, empty()).result();
    EXPECT_EQ(std::vector<int32_t>(pulled.added_filters().begin(), pulled.added_filters().end()), std::vector<int32_t>{4});
    EXPECT_EQ(pulled.removed_filters_size(), 0);
    ASSERT_EQ(pulled.moved_filters_size(), 1);
    EXPECT_EQ(pulled.moved_filters(0).previous_id(), 3);
    EXPECT_EQ(pulled.moved_filters(0).new_id(), 30);

    EXPECT_EQ(stored(2)->title(), "Ads, renamed");
    EXPECT_FALSE(stored(3));
    const auto moved = *stored(30);
    EXPECT_TRUE(moved.is_enabled());
    EXPECT_TRUE(moved.is_installed());
    // No update ran since the pull, so these are the rules downloaded under id 3, now answered
    // under 30.
    EXPECT_EQ(lines(activeRules()[30].rules()), std::vector<std::string>{"||track.example^"});  // disabled rule kept
    // A pull makes new filters known but does not install them.
    EXPECT_FALSE(stored(4)->is_installed());

    server.set("/filters.json", catalogueJson(R"([
        {"filterId": 2, "groupId": 1, "name": "Ads", "downloadUrl": ")" + server.url("/ads.txt") + R"("}])"));
    const auto second = session.call<pb::PullMetadataResponse>(kPullMetadata, empty()).result();
    // Filters that left the catalogue are reported as removed, whether installed like 30 or merely
    // known like 4. The set makes the order irrelevant.
    EXPECT_EQ(std::set<int32_t>(second.removed_filters().begin(), second.removed_filters().end()), (std::set<int32_t>{4, 30}));
    // 30 was enabled until now, so its removal has to take its rules out of the active ones too.
    EXPECT_FALSE(activeRules().count(30));
}

struct BrokenCatalogue {
    std::string name;
    std::function<void(LoopbackServer&)> serve;
    std::function<bool(const pb::BKOuterError&)> kind;
    friend void PrintTo(const BrokenCatalogue& c, std::ostream* os) { *os << c.name; }
};
class BrokenPullTest : public CApiTest, public ::testing::WithParamInterface<BrokenCatalogue> {};

// A pull either succeeds as a whole or changes nothing, whichever of the two documents is at
// fault.
TEST_P(BrokenPullTest, LeavesTheStoredCatalogue) {
    installBoth();
    const auto before = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, empty());
    GetParam().serve(server);
    const auto error = session.failure(kPullMetadata, empty());
    EXPECT_TRUE(GetParam().kind(error)) << error.message();
    const auto after = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, empty());
    // Comparing the encoded answers covers the fields and the order of all stored filters at once,
    // without a list of expectations to maintain.
    EXPECT_EQ(::tessiva::flm::encode(before), ::tessiva::flm::encode(after));
}

// In the BrokenLocalisations case the catalogue itself is good and only the second document has
// the wrong shape; the pull must still fail.
INSTANTIATE_TEST_SUITE_P(
    Documents, BrokenPullTest,
    ::testing::Values(
        BrokenCatalogue{"NotJson", [](LoopbackServer& s) { s.set("/filters.json", "{\"groups\": [{"); },
                        [](const auto& e) { return e.has_filter_parser_error(); }},
        BrokenCatalogue{"Missing", [](LoopbackServer& s) { s.set("/filters.json", "", 404); },
                        [](const auto& e) {
                            return e.http_strict_200_response().status_code() == 404 &&
                                   e.http_strict_200_response().url().find("/filters.json") != std::string::npos;
                        }},
        BrokenCatalogue{"BrokenLocalisations", [](LoopbackServer& s) { s.set("/filters_i18n.json", "[]"); },
                        [](const auto& e) { return e.has_filter_parser_error(); }},
        BrokenCatalogue{"WebCatalogueNamingALocalFile",
                        [](LoopbackServer& s) {
                            // Group 1 is declared and the JSON is well formed, so only the file
                            // address can cause the refusal. A catalogue from the web must not
                            // make the library read local files.
                            s.set("/filters.json", R"({"groups": [{"groupId": 1, "groupName": "x"}], "filters": [{"filterId": 2, "groupId": 1, "name": "x", "downloadUrl": "file:///etc/passwd"}]})");
                        },
                        [](const auto& e) { return e.has_filter_parser_error(); }},
        BrokenCatalogue{"UnknownGroup",
                        [](LoopbackServer& s) {
                            // The filter names group 5 while no group is declared. The address is
                            // an ordinary one, so the dangling reference is the only cause.
                            s.set("/filters.json", R"({"groups": [], "filters": [{"filterId": 2, "groupId": 5, "name": "x", "downloadUrl": "https://a.example/x"}]})");
                        },
                        [](const auto& e) { return e.has_filter_parser_error(); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(CApiTest, UserRulesAreSavedWholeAndActiveWhileEnabled) {
    pb::SaveCustomFilterRulesRequest save;
    auto* rules = save.mutable_rules();
    rules->set_filter_id(kUserRules);
    rules->add_rules("||mine.example^");
    // An empty rule is a blank line in the user's text. It must be stored, or the text would
    // change each time it is saved and read.
    rules->add_rules("");
    rules->add_rules("example.org##.ad");
    // A disabled rule stands in both lists: it stays in the rules and is only left out of the
    // active ones.
    rules->add_disabled_rules("example.org##.ad");
    session.call<pb::EmptyResponse>(kSaveCustomFilterRules, save);

    pb::GetFullFilterListByIdRequest get;
    get.set_id(kUserRules);
    const auto full = session.call<pb::GetFullFilterListByIdResponse>(kGetFullFilterListById, get);
    ASSERT_TRUE(full.has_filter_list());
    EXPECT_EQ(std::vector<std::string>(full.filter_list().rules().rules().begin(), full.filter_list().rules().rules().end()),
              (std::vector<std::string>{"||mine.example^", "", "example.org##.ad"}));
    EXPECT_EQ(full.filter_list().rules().disabled_rules_size(), 1);
    EXPECT_EQ(lines(activeRules()[kUserRules].rules()), std::vector<std::string>{"||mine.example^"});

    // The list comes back exactly, a trailing empty rule included.
    rules->add_rules("");
    session.call<pb::EmptyResponse>(kSaveCustomFilterRules, save);
    EXPECT_EQ(session.call<pb::GetFullFilterListByIdResponse>(kGetFullFilterListById, get).filter_list().rules().rules_size(), 4);
    // Takes the extra empty rule away again, so the stored list is back to three rules before the
    // refused save below.
    rules->mutable_rules()->RemoveLast();
    session.call<pb::EmptyResponse>(kSaveCustomFilterRules, save);

    // One entry must be one line. Stored as text, this rule would come back as two.
    rules->add_rules("two\nlines");
    EXPECT_TRUE(session.failure(kSaveCustomFilterRules, save).has_invalid_configuration());
    // The refused request held four rules and three are still stored, so nothing of it was
    // written.
    EXPECT_EQ(session.call<pb::GetFullFilterListByIdResponse>(kGetFullFilterListById, get).filter_list().rules().rules_size(), 3);

    get.set_id(555);
    EXPECT_FALSE(session.call<pb::GetFullFilterListByIdResponse>(kGetFullFilterListById, get).has_filter_list());
}

TEST_F(CApiTest, CustomFiltersComeFromTheWebOnly) {
    server.set("/custom.txt", "! Title: My list\n! Description: mine\n||custom.example^\n");
    pb::InstallCustomFilterListRequest install;
    install.set_download_url(server.url("/custom.txt"));
    install.set_is_trusted(false);
    // The test server is on a loopback address, which is accepted here only because the user is
    // said to have typed it.
    install.set_typed_by_user(true);
    const auto installed = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, install);
    ASSERT_TRUE(installed.has_filter_list());
    const auto& f = installed.filter_list();
    // Custom filters are numbered from a million up, apart from the small ids used in the
    // catalogue.
    EXPECT_GE(f.id(), 1'000'000);
    EXPECT_TRUE(f.is_custom());
    EXPECT_TRUE(f.is_enabled());
    EXPECT_EQ(f.group_id(), 0);
    // No title was given in the request, so the one in the list's header is used.
    EXPECT_EQ(f.title(), "My list");
    EXPECT_EQ(f.rules().rules_count(), 1);
    EXPECT_EQ(lines(activeRules()[f.id()].rules()), std::vector<std::string>{"||custom.example^"});

    pb::UpdateCustomFilterMetadataRequest meta;
    meta.set_filter_id(f.id());
    meta.set_title("Renamed");
    meta.set_is_trusted(true);
    EXPECT_TRUE(session.call<pb::UpdateCustomFilterMetadataResponse>(kUpdateCustomFilterMetadata, meta).success());
    EXPECT_EQ(stored(f.id())->title(), "Renamed");
    meta.set_filter_id(2);  // not a custom filter
    // A refused change of metadata is answered with success false, not with an error record.
    EXPECT_FALSE(session.call<pb::UpdateCustomFilterMetadataResponse>(kUpdateCustomFilterMetadata, meta).success());

    install.set_download_url("ftp://lists.example/list.txt");
    EXPECT_TRUE(session.failure(kInstallCustomFilterList, install).has_invalid_configuration());
    install.set_download_url(server.url("/absent.txt"));
    EXPECT_EQ(session.failure(kInstallCustomFilterList, install).http_strict_200_response().status_code(), 404u);

    pb::DeleteCustomFilterListsRequest remove;
    remove.add_ids(f.id());
    // Two ids are sent and the count is 1: the user rules are passed over without failing the
    // deletion of the other.
    remove.add_ids(kUserRules);  // never deleted
    EXPECT_EQ(session.call<pb::DeleteCustomFilterListsResponse>(kDeleteCustomFilterLists, remove).count(), 1);
    EXPECT_FALSE(stored(f.id()));
    EXPECT_TRUE(stored(kUserRules));
}

// The address the user typed on this computer is theirs; where it redirects is not: not
// another local address, not a file.
TEST_F(CApiTest, RedirectsStayOnTheWeb) {
    server.set("/real.txt", "||redirected.example^\n");
    server.redirect("/moved.txt", server.url("/real.txt"));
    server.redirect("/sneaky.txt", "file:///etc/passwd");
    pb::InstallCustomFilterListRequest install;
    install.set_typed_by_user(true);
    install.set_download_url(server.url("/moved.txt"));
    auto error = session.failure(kInstallCustomFilterList, install);
    EXPECT_NE(error.message().find("Refused to connect to a loopback, private or link-local address"), std::string::npos)
        << error.message();
    // The refusal comes before the target is contacted, not after its answer was read.
    EXPECT_EQ(server.hits("/real.txt"), 0);

    install.set_download_url(server.url("/sneaky.txt"));
    error = session.failure(kInstallCustomFilterList, install);
    EXPECT_TRUE(error.has_invalid_configuration()) << error.message();
    // Only the user rules filter is left, so neither failed install has stored a half-made one.
    EXPECT_EQ(session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, empty()).filter_lists_size(), 1);
}

TEST_F(CApiTest, CustomFilterFromTextAndMetadataFetch) {
    // The byte FF can never occur in UTF-8. That line has to be dropped while the rest of the list
    // stays usable.
    server.set("/list.txt", "! Title: Fetched\n! Version: 3.1\n||a.example^\n||b.example^\nbad\xFF line\n");
    pb::FetchFilterListMetadataWithBodyRequest fetch;
    fetch.set_url(server.url("/list.txt"));
    fetch.set_typed_by_user(true);
    const auto withBody = session.call<pb::FetchFilterListMetadataWithBodyResponse>(kFetchFilterListMetadataWithBody, fetch);
    ASSERT_TRUE(withBody.metadata().has_metadata());
    EXPECT_EQ(withBody.metadata().metadata().title(), "Fetched");
    EXPECT_EQ(withBody.metadata().metadata().rules_count(), 2);
    EXPECT_EQ(withBody.metadata().filter_body().find("bad"), std::string::npos);

    pb::InstallCustomFilterFromStringRequest install;
    install.set_download_url(server.url("/list.txt"));
    // The caller's time and enabled state are kept as given, as this filter is not being
    // downloaded now.
    install.set_last_download_time(1700000000);
    install.set_is_enabled(false);
    install.set_filter_body(withBody.metadata().filter_body());
    install.set_custom_title("Pasted");
    const auto f = session.call<pb::InstallCustomFilterFromStringResponse>(kInstallCustomFilterFromString, install).filter_list();
    EXPECT_EQ(f.title(), "Pasted");
    EXPECT_EQ(f.last_download_time(), 1700000000);
    EXPECT_FALSE(f.is_enabled());
    // Five lines were served and the invalid one was dropped, which leaves four entries: two
    // header lines and two rules. rules_count above is 2 because it leaves the headers out.
    EXPECT_EQ(f.rules().rules_size(), 4);

    install.set_filter_body("<html><head></head></html>");
    EXPECT_TRUE(session.failure(kInstallCustomFilterFromString, install).has_filter_content_is_likely_not_a_filter());

    pb::FetchFilterListMetadataRequest plain;
    plain.set_url(server.url("/list.txt"));
    plain.set_typed_by_user(true);
    EXPECT_EQ(session.call<pb::FetchFilterListMetadataResponse>(kFetchFilterListMetadata, plain).metadata().version(), "3.1");
}

// A list given with its text (an archive's, another program's) names an address that is
// not the user's choice: its includes now and its every later fetch reach public addresses
// only, whether the address is written as one or is a name resolving to one. The list's
// own rules stay, the refused include as its line. A list the user added by hand from this
// computer is fetched there, as the user chose.
TEST_F(CApiTest, AListFromElsewhereReachesNoAddressOfThisComputerAtInstallOrUpdate) {
    server.set("/list.txt", "||fetched.example^\n");
    server.set("/inc.txt", "SECRET-TOKEN\n");
    const std::string port = server.url("/").substr(server.url("/").rfind(':'));
    const struct {
        const char* name;
        std::string url;
    } cases[] = {{"address", server.url("/list.txt")}, {"name", "http://localhost" + port + "list.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pb::InstallCustomFilterFromStringRequest install;
        install.set_download_url(c.url);
        install.set_is_enabled(true);
        // The include has the same origin as the list, so the same-origin rule would let it
        // through. Only the check on the address can stop it.
        install.set_filter_body("||kept.example^\n!#include /inc.txt\n");
        const auto f = session.call<pb::InstallCustomFilterFromStringResponse>(kInstallCustomFilterFromString, install)
                           .filter_list();
        EXPECT_EQ(std::vector<std::string>(f.rules().rules().begin(), f.rules().rules().end()),
                  (std::vector<std::string>{"||kept.example^", "!#include /inc.txt"}));

        pb::ForceUpdateFiltersByIdsRequest force;
        force.add_ids(f.id());
        force.set_loose_timeout(20);
        const auto result = session.call<pb::ForceUpdateFiltersByIdsResponse>(kForceUpdateFiltersByIds, force).result();
        ASSERT_EQ(result.filters_errors_size(), 1);
        // The forced update must be refused as well: the origin of the list has to be remembered
        // with it, since this request says nothing about who chose the address.
        EXPECT_NE(result.filters_errors(0).message().find("Refused to connect to a loopback, private or link-local"),
                  std::string::npos)
            << result.filters_errors(0).message();
        EXPECT_EQ(lines(activeRules()[f.id()].rules()),
                  (std::vector<std::string>{"||kept.example^", "!#include /inc.txt"}));
    }
    EXPECT_EQ(server.hits("/list.txt"), 0);
    // Had the include been fetched, its text would also stand among the rules. The hit count shows
    // that no request was made at all.
    EXPECT_EQ(server.hits("/inc.txt"), 0);

    pb::InstallCustomFilterListRequest byHand;
    byHand.set_download_url(server.url("/list.txt"));
    byHand.set_typed_by_user(true);
    const auto mine = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, byHand).filter_list();
    pb::ForceUpdateFiltersByIdsRequest force;
    force.add_ids(mine.id());
    force.set_loose_timeout(20);
    EXPECT_EQ(session.call<pb::ForceUpdateFiltersByIdsResponse>(kForceUpdateFiltersByIds, force).result().filters_errors_size(), 0);
    // One hit is the install and one the forced update, so the user's own choice still holds at a
    // later fetch.
    EXPECT_EQ(server.hits("/list.txt"), 2);
}

TEST_F(CApiTest, LocaleSelectsLocalisedNames) {
    // The translations arrive with the pull, so it has to come before the locale is changed.
    session.call<pb::PullMetadataResponse>(kPullMetadata, empty());
    pb::ChangeLocaleRequest locale;
    // Only "de" is served. Choosing the Austrian variant shows that a region without its own texts
    // falls back to its language.
    locale.set_suggested_locale("de-AT");
    EXPECT_TRUE(session.call<pb::ChangeLocaleResponse>(kChangeLocale, locale).success());
    const auto groups = session.call<pb::GetAllGroupsResponse>(kGetAllGroups, empty());
    const auto it = std::find_if(groups.groups().begin(), groups.groups().end(), [](const auto& g) { return g.id() == 1; });
    ASSERT_NE(it, groups.groups().end());
    EXPECT_EQ(it->name(), "Werbung");
    EXPECT_EQ(session.call<pb::GetAllTagsResponse>(kGetAllTags, empty()).tags_size(), 1);
}

TEST_F(CApiTest, ProxyModes) {
    pb::SetProxyModeRequest proxy;
    proxy.set_mode(pb::USE_CUSTOM_PROXY);
    // Custom mode without an address is refused at once and names the field, rather than failing
    // at the next download.
    EXPECT_EQ(session.failure(kSetProxyMode, proxy).field_is_empty().field_name(), "custom_proxy_addr");
    proxy.set_mode(pb::NO_PROXY);
    session.call<pb::EmptyResponse>(kSetProxyMode, proxy);
    installBoth();  // downloads still work without a proxy
}

TEST_F(CApiTest, SaveRulesToFile) {
    installBoth();
    pb::SaveRulesToFileBlobRequest save;
    save.set_filter_id(2);
    save.set_file_path((dir / "ads-rules.txt").string());
    session.call<pb::EmptyResponse>(kSaveRulesToFileBlob, save);
    EXPECT_EQ(::tessiva::testing::readFile(dir / "ads-rules.txt"), "||ads.example^\n##.banner\n");
    // The parent directory does not exist, and it is not created for the caller.
    save.set_file_path((dir / "missing" / "x.txt").string());
    EXPECT_TRUE(session.failure(kSaveRulesToFileBlob, save).has_path_not_found());
    save.set_filter_id(999);
    // The path still leads into the missing directory, yet the error is about the filter: the
    // filter is looked up before the file is opened.
    EXPECT_TRUE(session.failure(kSaveRulesToFileBlob, save).has_entity_not_found());
}

TEST(CApiDatabaseTest, AFileThatIsNotSQLiteIsRefusedAndKept) {
    ::tessiva::testing::TempDir dir{"flm-capi"};
    // The file carries the name the library uses for its database, so opening must meet it. It
    // must be refused and left byte for byte as it was, even though automatic lifting is on.
    const std::string junk = "this is not a database, but it is mine\n" + std::string(5000, 'x');
    ::tessiva::testing::writeFile(dir / "bkflm_standard.db", junk);
    pb::Configuration c;
    c.set_working_directory(dir.path().string());
    c.set_auto_lift_up_database(true);
    FlmSession session;
    auto error = session.open(c);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->has_not_a_database()) << error->message();
    EXPECT_EQ(::tessiva::testing::readFile(dir / "bkflm_standard.db"), junk);
}

TEST_F(CApiTest, ConcurrentCallsOnOneHandle) {
    installBoth();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::vector<CallResult> results;
                pb::EnableFilterListsRequest enable;
                enable.add_ids(3);
                // Even rounds enable filter 3 and odd ones disable it, so the threads keep writing
                // against each other. Filter 2 stays enabled throughout, which the last check
                // needs.
                enable.set_is_enabled(i % 2 == 0);
                results.push_back(session.raw(kEnableFilterLists, enable));
                results.push_back(session.raw(kGetStoredFiltersMetadata, empty()));
                results.push_back(session.raw(kGetActiveRulesRaw, pb::GetActiveRulesRawRequest()));
                pb::SaveDisabledRulesRequest disabled;
                disabled.set_filter_id(2);
                // The threads overwrite the disabled rules of one filter with different texts.
                // None of "rule-0" to "rule-5" occurs in the list, so both its rules must remain
                // active.
                disabled.add_disabled_rules("rule-" + std::to_string(t));
                results.push_back(session.raw(kSaveDisabledRules, disabled));
                // Rounds 0, 10, 20 and 30 also run an update: 4 in each of the 6 threads, 24 in
                // all, among 960 other calls.
                if (i % 10 == 0) results.push_back(session.raw(kUpdateFilters, pb::UpdateFiltersRequest()));
                for (const auto& r : results)
                    if (r.error) ++failures;
            }
        });
    }
    // The workers use the session and the locals by reference, so they must have ended before the
    // results are read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lines(activeRules()[2].rules()).size(), 2u);
}

// A first start without network: the seed database made at build time answers
// the real packaged lists once the default filters are installed and enabled.
TEST(OfflineCatalogueTest, FirstStartAnswersRulesFromThePackagedLists) {
    ::tessiva::testing::TempDir dir{"flm-offline"};
    // The session works on a copy, so installing and enabling below leave the seed directory
    // unchanged for other runs.
    fs::copy(TESSIVA_FLM_SEED_DIR, dir / "db", fs::copy_options::recursive);
    pb::Configuration c;
    c.set_working_directory((dir / "db").string());
    c.set_metadata_url("http://127.0.0.1:9/filters.json");  // nothing listens there
    c.set_request_timeout_ms(2000);
    c.set_auto_lift_up_database(true);
    FlmSession session;
    ASSERT_EQ(session.open(c), std::nullopt);
    // The failed pull comes first on purpose: what follows must work from the stored catalogue
    // alone.
    EXPECT_TRUE(session.failure(kPullMetadata, empty()).has_http_client_network_error());

    const auto filters = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, empty());
    pb::InstallFilterListsRequest install;
    for (const auto& f : filters.filter_lists())
        if (!f.is_custom() && f.id() != kUserRules) install.add_ids(f.id());
    // Guards against a seed without its filters, which would make the install request nearly empty
    // and the later failures hard to read.
    ASSERT_GE(install.ids_size(), 6);
    install.set_is_installed(true);
    session.call<pb::InstallFilterListsResponse>(kInstallFilterLists, install);
    pb::EnableFilterListsRequest enable;
    enable.add_ids(2);
    enable.set_is_enabled(true);
    session.call<pb::EnableFilterListsResponse>(kEnableFilterLists, enable);

    pb::GetActiveRulesRawRequest request;
    const auto active = session.call<pb::GetActiveRulesRawResponse>(kGetActiveRulesRaw, request);
    const auto it = std::find_if(active.rules().begin(), active.rules().end(), [](const auto& r) { return r.filter_id() == 2; });
    ASSERT_NE(it, active.rules().end());
    EXPECT_EQ(it->group_id(), 1);
    const auto packaged = lines(::tessiva::testing::readFile(TESSIVA_FLM_EASYLIST));
    // Takes the first line that is neither a comment nor a bracketed header. Reading l[0] is fine
    // because lines() returns no empty strings.
    const auto rule = std::find_if(packaged.begin(), packaged.end(), [](const std::string& l) { return l[0] != '!' && l[0] != '['; });
    ASSERT_NE(rule, packaged.end());
    EXPECT_NE(it->rules().find(*rule), std::string::npos) << *rule;
    // One matching rule could come from a cut-off list; the size shows that the list is there in
    // bulk.
    EXPECT_GT(lines(it->rules()).size(), 50000u);
}

}  // namespace
}  // namespace tessiva::flm::library::testing
