// Custom lists read from local files, through the C functions over a real SQLite file:
// includes stay in the list's real folder (one that would leave it stays as its line, the
// list keeps its own rules), and only regular files are read, without ever blocking on
// one that never ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "flm/library/tests/FlmSession.h"
#include "testsupport/GrowingFile.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm::library::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own database and folders, plus an open session. The file outside the list's
// folder holds a rule that appears nowhere else, so finding its text in the database proves that
// the file was read.
class LocalListTest : public ::testing::Test {
protected:
    void SetUp() override {
        pb::Configuration c;
        c.set_working_directory((dir / "db").string());
        // A loopback address, so the catalogue is never sought on an outside host.
        c.set_metadata_url("http://127.0.0.1:9/filters.json");
        c.set_locale("en");
        c.set_request_timeout_ms(5000);
        c.set_auto_lift_up_database(true);
        // A fatal failure here keeps the test body from running without a session.
        ASSERT_EQ(session.open(c), std::nullopt);
        // lists/pct holds the list; lists/out is outside its folder.
        fs::create_directories(folder);
        fs::create_directories(dir / "lists/out");
        ::tessiva::testing::writeFile(dir / "lists/out/secret.txt", "||secret.example^\n");
        ::tessiva::testing::writeFile(folder / "inside.txt", "||inside.example^\n");
    }

    // Writes the list with one rule of its own followed by the include, and returns its address.
    // The path is the same at every call, so calling it again changes what an already installed
    // list will read next.
    std::string listUrl(const std::string& include) {
        ::tessiva::testing::writeFile(folder / "list.txt", "! Title: Mine\n||mine.example^\n!#include " + include + "\n");
        return "file://" + (folder / "list.txt").string();
    }

    // Returns the raw result because some tests expect an error and others success.
    CallResult install(const std::string& url) {
        pb::InstallCustomFilterListRequest request;
        request.set_download_url(url);
        return session.raw(kInstallCustomFilterList, request);
    }

    // Every rule text the database holds, of every filter.
    std::string storedRules() {
        std::string all;
        const auto filters = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, pb::EmptyRequest());
        for (const auto& f : filters.filter_lists()) {
            pb::GetFilterRulesAsStringsRequest request;
            request.add_ids(f.id());
            const auto rules = session.call<pb::GetFilterRulesAsStringsResponse>(kGetFilterRulesAsStrings, request);
            for (const auto& r : rules.rules_list()) all += r.rules();
        }
        return all;
    }

    ::tessiva::testing::TempDir dir{"flm-local"};
    fs::path folder = dir / "lists/pct";
    // Declared after dir, so the session is closed before the temporary folder holding its
    // database is removed.
    FlmSession session;
};

// The include is made by a function because the temporary folder is known only once the test is
// running.
struct OutsideInclude {
    std::string name;
    std::function<std::string(const fs::path& dir)> include;  // makes what it needs, gives the include text
    friend void PrintTo(const OutsideInclude& c, std::ostream* out) { *out << c.name; }
};

// The fixture brings the session and folders; the interface only adds GetParam().
class IncludeOutsideTest : public LocalListTest, public ::testing::WithParamInterface<OutsideInclude> {};

TEST_P(IncludeOutsideTest, IsLeftAsItsLineAndNothingOfTheFileIsStored) {
    const std::string include = GetParam().include(dir.path());
    // The arguments to listUrl come from the case's function, which has already made any link or
    // pipe, so the file exists when the list is read.
    const auto result = install(listUrl(include));
    ASSERT_FALSE(result.error) << result.error->message();
    // The include line kept in the list may contain secret.txt but not secret.example, so this
    // search matches only the content of the outside file.
    EXPECT_EQ(storedRules().find("secret.example"), std::string::npos);
    // The line must follow the list's own rule exactly as it was written, with any percent signs
    // still encoded.
    EXPECT_NE(storedRules().find("||mine.example^\n!#include " + include + "\n"), std::string::npos) << storedRules();
}

// The encoded forms all decode to ../out/secret.txt, since %2e is a dot and %2f a slash. The links
// have plain names inside the folder, so the text of the include does not give them away. The pipe
// really is inside, but it is no regular file.
INSTANTIATE_TEST_SUITE_P(
    LocalLists, IncludeOutsideTest,
    ::testing::Values(
        OutsideInclude{"EncodedDots", [](const fs::path&) { return "%2e%2e/out/secret.txt"; }},
        OutsideInclude{"HalfEncodedDots", [](const fs::path&) { return ".%2e/out/secret.txt"; }},
        OutsideInclude{"EncodedSlash", [](const fs::path&) { return "..%2fout%2fsecret.txt"; }},
        OutsideInclude{"LinkOut",
                       [](const fs::path& d) {
                           // A relative link target is resolved from the link's own folder, so
                           // this leads from lists/pct to lists/out.
                           fs::create_symlink("../out/secret.txt", d / "lists/pct/link.txt");
                           return "link.txt";
                       }},
        OutsideInclude{"FolderLinkOut",
                       [](const fs::path& d) {
                           fs::create_directory_symlink(d / "lists/out", d / "lists/pct/sub");
                           return "sub/secret.txt";
                       }},
        OutsideInclude{"HardLink",
                       [](const fs::path& d) {
                           // A hard link has no target to resolve: its path lies truly inside the
                           // folder, yet it is the same file as the one outside.
                           fs::create_hard_link(d / "lists/out/secret.txt", d / "lists/pct/hard.txt");
                           return "hard.txt";
                       }},
        OutsideInclude{"AbsolutePath", [](const fs::path& d) { return (d / "lists/out/secret.txt").string(); }},
        OutsideInclude{"AbsoluteFileUrl",
                       [](const fs::path& d) { return "file://" + (d / "lists/out/secret.txt").string(); }},
        OutsideInclude{"NamedPipeInside",
                       [](const fs::path& d) {
                           // Opening a pipe to read normally waits for a writer, and none ever
                           // comes here. The throw makes a failed setup fail the test instead of
                           // passing for a missing file.
                           if (::mkfifo((d / "lists/pct/pipe.txt").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                           return "pipe.txt";
                       }}),
    [](const auto& info) { return info.param.name; });

// Shows first that a proper include works, so the refusal afterwards cannot be explained by
// includes never being read.
TEST_F(LocalListTest, AnIncludeInTheFolderIsReadAndALaterOneOutsideIsNot) {
    const auto url = listUrl("inside.txt");
    const auto installed = install(url);
    ASSERT_FALSE(installed.error) << installed.error->message();
    EXPECT_NE(storedRules().find("||inside.example^"), std::string::npos);

    // The list read again at an update now reaches out: its own rules are taken, the include
    // stays as its line.
    fs::create_symlink("../out/secret.txt", folder / "link.txt");
    // The returned address is ignored because it equals url; only the content of the installed
    // list changes.
    listUrl("link.txt");
    pb::UpdateFiltersRequest update;
    // The list was downloaded a moment ago and might not be due otherwise.
    update.set_ignore_filters_expiration(true);
    update.set_loose_timeout(20);
    const auto result = session.call<pb::UpdateFiltersResponse>(kUpdateFilters, update).result();
    // A refused include is not an error of the list, so the update as a whole still succeeds.
    EXPECT_EQ(result.filters_errors_size(), 0);
    EXPECT_EQ(storedRules().find("secret.example"), std::string::npos);
    EXPECT_NE(storedRules().find("||mine.example^\n!#include link.txt\n"), std::string::npos) << storedRules();
}

// Pairs a path that must not be read as a list with a part of the message that must explain why.
struct EndlessFile {
    std::string name;
    std::function<std::string(const fs::path& dir)> make;  // the file's path
    std::string reason;
    friend void PrintTo(const EndlessFile& c, std::ostream* out) { *out << c.name; }
};

class EndlessFileTest : public LocalListTest, public ::testing::WithParamInterface<EndlessFile> {};

// Each is answered at once with the reason, as a list to check and as a list to add;
// none may block the call that reads it.
TEST_P(EndlessFileTest, IsRefusedAtOnceWithItsReason) {
    // Past the most a list may hold, and still growing.
    std::unique_ptr<::tessiva::testing::GrowingFile> growing;
    // The pointer lives to the end of the test, so the file's helper is still there for both reads
    // below. The first size, 64u << 20, is 67,108,864 bytes. The case is chosen by name, so
    // renaming it in the table means renaming it here.
    if (GetParam().name == "GrowingFile")
        growing = std::make_unique<::tessiva::testing::GrowingFile>(dir / "growing.txt", 64u << 20, 160u << 20);
    const std::string url = "file://" + GetParam().make(dir.path());

    // Checking and adding are separate methods, so each has to refuse the file with the same
    // reason.
    pb::FetchFilterListMetadataRequest check;
    check.set_url(url);
    const auto checked = session.raw(kFetchFilterListMetadata, check);
    ASSERT_TRUE(checked.error);
    EXPECT_NE(checked.error->message().find(GetParam().reason), std::string::npos) << checked.error->message();

    const auto added = install(url);
    ASSERT_TRUE(added.error);
    EXPECT_NE(added.error->message().find(GetParam().reason), std::string::npos) << added.error->message();
    // Neither attempt may leave a half-added list behind.
    EXPECT_EQ(session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, pb::EmptyRequest())
                  .filter_lists_size(),
              1);  // the user rules only
}

// Three cases are refused for what the path is, before any content could matter: a pipe without a
// writer, a device that yields zeros without end, and a folder. The last is a regular file, so
// only its size can refuse it.
INSTANTIATE_TEST_SUITE_P(
    LocalLists, EndlessFileTest,
    ::testing::Values(EndlessFile{"NamedPipe",
                                  [](const fs::path& d) {
                                      const auto path = d / "pipe.txt";
                                      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                                      return path.string();
                                  },
                                  "is a named pipe"},
                      EndlessFile{"DevZero", [](const fs::path&) { return std::string("/dev/zero"); },
                                  "is a character device"},
                      EndlessFile{"Folder", [](const fs::path& d) { return d.string(); }, "is a folder"},
                      EndlessFile{"GrowingFile", [](const fs::path& d) { return (d / "growing.txt").string(); },
                                  "larger than allowed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessiva::flm::library::testing
