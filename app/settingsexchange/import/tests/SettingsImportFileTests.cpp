/*
 * Checks how prefetchActual reads a settings archive into items, and how it refuses one it can't
 * accept. A test writes a zip into a temporary folder, passes its path to prefetchActual, and
 * looks at the returned items or at the kind of SettingsImportFileError thrown. Several refusals
 * share the kind uncompress, so many tests also capture the log and look for the exact reason
 * there. The larger archives are made by running python3 or zip, because their content is too big
 * to build in memory comfortably. Nothing is applied to the settings here: reading stops at the
 * list of items.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

// The helpers are meant to be chained, as in failure(zip({...})): one writes an archive, the other
// reads it and reduces the outcome to an error kind. GoogleTest builds a new fixture for each
// test, so dir and count start afresh.
class PrefetchTest : public ::testing::Test, protected ImportFixture {
protected:
    // The counter is raised before use, so the first archive of a test is a1.tessivasettings and
    // the next a2.tessivasettings. A loop can therefore call this repeatedly without one archive
    // taking the place of another.
    fs::path zip(const std::vector<Entry>& entries, bool truncate = false) {
        const fs::path p = dir.path() / ("a" + std::to_string(++count) + ".tessivasettings");
        writeZip(p, entries, truncate);
        return p;
    }
    // Only SettingsImportFileError is turned into a kind. Another exception type passes through
    // and fails the test in GoogleTest, so it can't be mistaken for an expected refusal.
    SettingsImportFileError::Case failure(const fs::path& archive) {
        try {
            importer()->prefetchActual(archive);
        } catch (const SettingsImportFileError& e) {
            return e.kind();
        }
        // ADD_FAILURE records the failure but doesn't leave the function, so a value still has to
        // be returned. No test here expects convertToActual, so the caller's comparison fails as
        // well.
        ADD_FAILURE() << "no error";
        return SettingsImportFileError::Case::convertToActual;
    }
    tessiva::testing::TempDir dir{"prefetch"};
    int count = 0;
};

TEST_F(PrefetchTest, ReadsItemsAnywhereAndSkipsTheRest) {
    // Of seven entries two come back: the one two folders down and f.json. The others are passed
    // over without an error: a name starting with a dot, a .txt, an extension in capitals, the
    // type "Preferences" with a capital P, and JSON that is an array instead of an object. The
    // hidden and upper-case entries hold valid preferences, so reading either would raise the
    // count to three.
    const auto items = importer()->prefetchActual(zip({
        {"sub/deeper/p.json", item("preferences", R"({"launchOnStartup": true})")},
        {".hidden.json", item("preferences", "{}")},
        {"notes.txt", "hello"},
        {"upper.JSON", item("preferences", "{}")},
        {"bad.json", item("Preferences", "{}")},
        {"array.json", "[1]"},
        {"f.json", item("blockingFilters", R"({"filterId": 3})")},
    }));
    ASSERT_EQ(items.size(), 2u);
    // Comparing sets leaves the order of the items open. Together with the size of 2 checked
    // above, equality means exactly one item of each type.
    std::set<ExchangeSettingsItemType> kinds{items[0].manifest.settingsType, items[1].manifest.settingsType};
    EXPECT_EQ(kinds, (std::set<ExchangeSettingsItemType>{ExchangeSettingsItemType::preferences,
                                                         ExchangeSettingsItemType::blockingFilters}));
}

TEST_F(PrefetchTest, BadArchivesFailBeforeAnythingIsRead) {
    const fs::path outside = dir.path().parent_path() / "x.json";
    // A file left by an earlier run would make the last check fail, so it is removed first.
    // Removing a file that doesn't exist is no error.
    fs::remove(outside);
    struct Case {
        std::vector<Entry> entries;
        bool truncate;
        SettingsImportFileError::Case expected;
    };
    // An archive cut short, one with a symbolic link and one with an encrypted entry all fail as
    // uncompress. An archive without entries has its own kind, emptyArchive.
    const Case cases[] = {
        {{{"p.json", item("preferences", "{}")}, {"q.json", std::string(4000, 'x')}}, true,
         SettingsImportFileError::Case::uncompress},
        {{{"link.json", "/etc/passwd", "symlink"}}, false, SettingsImportFileError::Case::uncompress},
        {{{"p.json", item("preferences", "{}"), "encrypted"}}, false, SettingsImportFileError::Case::uncompress},
        {{}, false, SettingsImportFileError::Case::emptyArchive},
    };
    // The entry count is printed on a mismatch to help find the case: 2 is the cut archive and 0
    // the empty one, while the link and the encrypted entry both print 1.
    for (const auto& c : cases) EXPECT_EQ(failure(zip(c.entries, c.truncate)), c.expected) << c.entries.size();
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(PrefetchTest, ACutArchiveIsReportedAsCutShort) {
    // The capture has to exist before the import runs, since the error kind alone wouldn't tell a
    // cut archive from one refused for an encrypted entry.
    tessiva::testing::ScopedLogCapture capture;
    EXPECT_EQ(failure(zip({{"p.json", item("preferences", "{}")}, {"q.json", std::string(4000, 'x')}}, true)),
              SettingsImportFileError::Case::uncompress);
    EXPECT_TRUE(capture.contains("refused: it is cut short or is not a zip archive: its table of entries is missing "
                                 "(zip error 19)"));
}

// A name that leaves the archive's folder would be unpacked under another name and
// imported as an item: the archive is refused, and nothing lands outside.
TEST_F(PrefetchTest, EscapingNamesRefuseTheArchive) {
    const fs::path outside = fs::temp_directory_path() / "x.json";
    // The system's temporary folder is shared with other programs, so an x.json already there is
    // neither deleted nor counted against the test.
    const bool existed = fs::exists(outside);
    const Entry preferences{"p.json", item("preferences", R"({"quitOption": 0})")};
    // One name climbs out with "..", the other is absolute. The preferences entry beside them is
    // valid, which shows that one stray name refuses the whole archive and isn't just skipped.
    for (const Entry& stray : {Entry{"../x.json", item("preferences", R"({"quitOption": 1})")},
                               Entry{"/abs.json", item("blockingFilters", R"({"filterId": 3})")}}) {
        SCOPED_TRACE(stray.name);
        tessiva::testing::ScopedLogCapture capture;
        EXPECT_EQ(failure(zip({preferences, stray})), SettingsImportFileError::Case::uncompress);
        EXPECT_TRUE(capture.contains("refused: its entry \"" + stray.name + "\" leaves the folder it is unpacked into"));
    }
    if (!existed) EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/abs.json"));
}

// Two entries of one name would unpack to one file, the last silently winning: the
// archive is refused whole, naming the entry, also when the names differ only in form.
TEST_F(PrefetchTest, AnEntryHeldTwiceRefusesTheArchive) {
    const Entry preferences{"preferences.json", item("preferences", R"({"quitOption": 0})")};
    const std::string first = item("blockingFilters", R"({"filterId": -1, "enabled": true, "rules": [{"ruleText": "||a.example^", "enabled": true}]})");
    const std::string second = item("blockingFilters", R"({"filterId": -1, "enabled": true, "rules": [{"ruleText": "||b.example^", "enabled": true}]})");
    // The same name, a doubled slash and a leading "./" all lead to one path once unpacked. The
    // log must quote the later entry as the archive spells it, so the expected text is built from
    // again and not from the first name.
    for (const std::string& again : {std::string("blockingFilters/-1.json"), std::string("blockingFilters//-1.json"),
                                     std::string("./blockingFilters/-1.json")}) {
        SCOPED_TRACE(again);
        tessiva::testing::ScopedLogCapture capture;
        EXPECT_EQ(failure(zip({preferences, {"blockingFilters/-1.json", first}, {again, second}})),
                  SettingsImportFileError::Case::uncompress);
        EXPECT_TRUE(capture.contains("refused: it holds the entry \"" + again + "\" twice"));
    }
}

// Entries made by a DOS or Windows tool, or named in another case or Unicode form, are
// judged like any other: a second user-rules entry refuses the archive, naming it.
TEST_F(PrefetchTest, TwinsOfAnotherToolCaseOrFormRefuseTheArchiveNamingTheEntry) {
    using Spec = tessiva::testing::ZipEntrySpec;
    const std::string rules = item("blockingFilters", R"({"filterId": -1, "enabled": true, "rules": []})");
    // The twins differ from the first entry by a backslash under the FAT host, by the extension's
    // case and by the folder's case. An entry ending in .JSON is skipped when items are read, as
    // the first test shows, yet here it still counts as the same name.
    for (const Spec& twin : {Spec{"blockingFilters\\-1.json", rules, Spec::Host::fat},
                             Spec{"blockingFilters/-1.JSON", rules}, Spec{"BlockingFilters/-1.json", rules}}) {
        SCOPED_TRACE(twin.name);
        const fs::path archive = dir.path() / "twins.tessivasettings";
        tessiva::testing::makeZip(archive, {{"blockingFilters/-1.json", rules}, twin});
        // The failure() helper would return only the kind. The message has to be checked too,
        // since it must name the twin as the archive writes it, so the error is caught here.
        try {
            importer()->prefetchActual(archive);
            ADD_FAILURE() << "imported";
        } catch (const SettingsImportFileError& e) {
            EXPECT_EQ(e.kind(), SettingsImportFileError::Case::uncompress);
            EXPECT_NE(e.message().find("it holds the entry \"" + twin.name + "\" twice"), std::string::npos)
                << e.message();
        }
    }
}

// A zip of `count` deflated entries "e<i>.json", each a JSON string of `bytes` bytes,
// written in pieces so the test itself stays small.
void writeBomb(const fs::path& zip, int count, std::uint64_t bytes) {
    // Each entry is a quote, size - 2 letters and a quote, so it unpacks to exactly size bytes:
    // with size 2 the loop doesn't run and the entry is "", still valid JSON. The letters go out
    // in chunks of 1 MiB. The entries are marked as regular Unix files with mode 0644, the mode
    // sitting in the upper 16 bits of the attributes, so that only their size or number can get
    // the archive refused.
    const std::string script =
        "import sys, zipfile\n"
        "count, size = int(sys.argv[2]), int(sys.argv[3])\n"
        "chunk = b'a' * (1 << 20)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
        "    for i in range(count):\n"
        "        info = zipfile.ZipInfo('e%d.json' % i)\n"
        "        info.create_system, info.external_attr = 3, 0o100644 << 16\n"
        "        info.compress_type = zipfile.ZIP_DEFLATED\n"
        "        with z.open(info, 'w', force_zip64=True) as f:\n"
        "            left = size - 2\n"
        "            f.write(b'\"')\n"
        "            while left > 0:\n"
        "                n = min(left, len(chunk))\n"
        "                f.write(chunk[:n])\n"
        "                left -= n\n"
        "            f.write(b'\"')\n";
    // With -c, Python puts "-c" in sys.argv[0], so the path, the count and the size arrive as
    // arguments 1 to 3, where the script reads them.
    const auto made = SystemUtil::cliUtil("/usr/bin/python3", {"-c", script, zip.string(), std::to_string(count),
                                                               std::to_string(bytes)},
                                          std::nullopt, true);
    // A fatal assertion in a helper ends the helper only; the calling test goes on with its next
    // line.
    ASSERT_EQ(made.first, 0);
}

// Archives made to exhaust memory or disk are refused from their listing: nothing is
// unpacked, and the log names the reason without any of the content.
TEST_F(PrefetchTest, ArchiveBombsAreRefusedBeforeUnpacking) {
    struct Case {
        const char* what;
        int count;
        std::uint64_t bytes;
        const char* logged;
    };
    // Each case crosses one bound alone. 300 MiB is 314572800 bytes, above the 67108864 allowed
    // for one entry. Three entries of 50 MiB are 52428800 bytes each, under that bound, but
    // 157286400 together, above 134217728. 5000 entries of 2 bytes are just 10000 bytes, so only
    // their number exceeds 4096.
    const Case cases[] = {
        {"one 300 MB string", 1, 300ull << 20, "entry \"e0.json\" unpacks to 314572800 bytes, more than 67108864"},
        {"150 MiB in all", 3, 50ull << 20, "its entries unpack to more than 134217728 bytes"},
        {"many entries", 5000, 2, "it holds 5000 entries, more than 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = dir.path() / "bomb.tessivasettings";
        writeBomb(archive, c.count, c.bytes);
        tessiva::testing::ScopedLogCapture capture;
        EXPECT_EQ(failure(archive), SettingsImportFileError::Case::uncompress);
        EXPECT_TRUE(capture.contains(c.logged));
        // The entries consist almost wholly of the letter a, so "aaaa" in a log line would mean
        // content had leaked. On failure only the length of the line is printed, to keep the
        // content out of the test output too.
        for (const auto& text : capture.texts()) EXPECT_EQ(text.find("aaaa"), std::string::npos) << text.size();
        fs::remove(archive);
    }
}

// An entry that is not JSON fails with its name and the parser's reason, never its text.
TEST_F(PrefetchTest, BadEntryIsNamedWithoutItsContent) {
    const std::string secret = "||private-rule.example^";
    struct Case {
        std::string text;
        std::string logged;
    };
    // The first text lacks its closing brace, the second opens 20000 arrays against a limit of 128
    // levels, and the third breaks off the word true. In the first and third the secret stands
    // before the point of failure, where a parser message quoting what it had just read would
    // reveal it.
    const Case cases[] = {
        {"{\"payload\": \"" + secret + "\"", "\"inner/f.json\" is not valid JSON: syntax error"},
        {std::string(20000, '[') + secret, "\"inner/f.json\" nests deeper than 128 levels"},
        {"{\"" + secret + "\": tru}", "\"inner/f.json\" is not valid JSON: syntax error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        tessiva::testing::ScopedLogCapture capture;
        // The valid p.json doesn't rescue the archive: one unreadable entry fails the whole read.
        // The log must give the entry's path with its folder, inner/f.json.
        EXPECT_EQ(failure(zip({{"p.json", item("preferences", "{}")}, {"inner/f.json", c.text}})),
                  SettingsImportFileError::Case::invalidEntry);
        EXPECT_TRUE(capture.contains(c.logged));
        EXPECT_FALSE(capture.contains("private-rule"));
    }
}

// More user rules than one content blocker holds: refused while the entry is read,
// before it is parsed into a document, with the count and the bound in the reason.
TEST_F(PrefetchTest, UserRulesPastWhatABlockerHoldsAreRefusedBeforeTheEntryIsParsed) {
    struct Case {
        const char* what;
        int64_t filterId;
        int rules;
        bool refused;
    };
    // The bound is inclusive: 150000 user rules pass and 150001 are refused. The last case has
    // 150001 rules under filter 3 and passes, so the bound depends on the filter id and not on the
    // size of the entry.
    const Case cases[] = {
        {"a million user rules", supervisor->constants.userRulesId, 1000000, true},
        {"one past the bound", supervisor->constants.userRulesId, 150001, true},
        {"at the bound", supervisor->constants.userRulesId, 150000, false},
        {"as many rules of another filter", 3, 150001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path() / "large";
        fs::create_directories(folder);
        {
            // Written in pieces: the text of a million rules is 30 MB.
            const std::string around = item("blockingFilters", "@");
            // item() is given "@" as payload to obtain the text that surrounds a payload. What
            // stands before the mark is written first, then the long payload, then what follows
            // the mark, which relies on the first "@" in that text being the mark.
            const auto payload = around.find('@');
            // The enclosing braces end the stream's life, which flushes and closes the file before
            // zip reads it.
            std::ofstream out(folder / "rules.json");
            out << around.substr(0, payload) << "{\"filterId\": " << c.filterId << ", \"rules\": [";
            // The comma goes before each rule but the first, giving ||r0.example^, then
            // ||r1.example^, with no trailing comma that would make the JSON invalid.
            for (int i = 0; i < c.rules; ++i) out << (i ? "," : "") << "{\"ruleText\": \"||r" << i << ".example^\"}";
            out << "]}" << around.substr(payload + 1);
        }
        const fs::path archive = dir.path() / "large.tessivasettings";
        // The zip tool adds to an archive that already exists, so the one from the previous case
        // has to go first.
        fs::remove(archive);
        // Running in the folder stores the entry as plain rules.json, the name the log check below
        // expects.
        ASSERT_EQ(SystemUtil::cliUtil("/usr/bin/zip", {"-q", archive.string(), "rules.json"}, folder.string(), true).first, 0);
        tessiva::testing::ScopedLogCapture capture;
        if (c.refused) {
            EXPECT_EQ(failure(archive), SettingsImportFileError::Case::invalidEntry);
            EXPECT_TRUE(capture.contains("\"rules.json\" " + std::to_string(c.rules) +
                                         " user rules are more than the 150000 rules a content blocker can hold; "
                                         "nothing was changed"));
        } else {
            EXPECT_EQ(importer()->prefetchActual(archive).size(), 1u);
        }
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace tessiva::app
