// Archives judged entry by entry from their table: whatever tool made them, every
// refusal is whole, names the entry and leaves the target folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>

#include "shared/archive/SystemUtil.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"
#include "testsupport/ZipMaking.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntrySpec;
using Host = ZipEntrySpec::Host;

constexpr SystemUtil::UnpackLimits kLimits{1u << 20, 4u << 20, 4096};

struct RefusalCase {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    // Bytes changed after the archive was made, where no zip tool would write them.
    std::function<void(const fs::path&)> damage;
    const char* reason;  // the words of the refusal, with the entry's name
};

class ArchiveRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ArchiveRefusalTest, IsRefusedWholeNamingTheEntry) {
    const auto& c = GetParam();
    testing::TempDir dir;
    const fs::path archive = dir / "a.zip";
    testing::makeZip(archive, c.entries);
    if (c.damage) c.damage(archive);
    dir.write("out/kept.json", "mine");
    testing::ScopedLogCapture capture;
    const auto outcome = SystemUtil::unpack(archive, dir / "out", kLimits);
    EXPECT_FALSE(outcome.unpacked);
    EXPECT_NE(outcome.failure.find(c.reason), std::string::npos) << outcome.failure;
    EXPECT_TRUE(capture.contains(c.reason));
    // Nothing written, nothing replaced, no private folder left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    EXPECT_EQ(dir.read("out/kept.json"), "mine");
}

const ZipEntrySpec kUserRules{"blockingFilters/-1.json", "{\"rules\": []}"};

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveRefusalTest,
    ::testing::Values(
        RefusalCase{"a DOS tool's backslash twin",
                    {kUserRules, {"blockingFilters\\-1.json", "{\"rules\": [\"x\"]}", Host::fat}},
                    {},
                    "it holds the entry \"blockingFilters\\-1.json\" twice (also as \"blockingFilters/-1.json\")"},
        RefusalCase{"a twin in other case",
                    {kUserRules, {"BlockingFilters/-1.JSON", "{}"}},
                    {},
                    "it holds the entry \"BlockingFilters/-1.JSON\" twice (also as \"blockingFilters/-1.json\")"},
        RefusalCase{"NFC and NFD twins",
                    {{"caf\xC3\xA9.json", "{}"}, {"cafe\xCC\x81.json", "{}", Host::fat}},
                    {},
                    "it holds the entry \"cafe\xCC\x81.json\" twice (also as \"caf\xC3\xA9.json\")"},
        RefusalCase{"a name twice, as a tool may write it",
                    {{"x.json", "{}"}, {"y.json", "{}"}},
                    // Both the second entry's local header and its table entry.
                    [](const fs::path& a) {
                        testing::patchFirst(a, "y.json", "x.json");
                        testing::patchFirst(a, "y.json", "x.json");
                    },
                    "it holds the entry \"x.json\" twice"},
        RefusalCase{"a FAT-host name leaving the folder",
                    {{"..\\up.json", "{}", Host::fat}},
                    {},
                    "its entry \"..\\up.json\" leaves the folder"},
        RefusalCase{"a link", {{"link.json", "/etc/passwd", Host::unix, 0120777}}, {}, "link or special file"},
        RefusalCase{"a local header naming another entry",
                    {{"a.json", "{}"}},
                    [](const fs::path& a) { testing::patchFirst(a, "a.json", "b.json"); },
                    "local header of entry \"a.json\" disagrees with its table of entries: it names the entry "
                    "\"b.json\""},
        RefusalCase{"a local header with another method",
                    {{"a.json", "{}"}},
                    [](const fs::path& a) { testing::patchAt(a, 8, 8, 2); },
                    "local header of entry \"a.json\" disagrees with its table of entries: it gives compression "
                    "method 8"},
        RefusalCase{"a local header with another checksum",
                    {{"a.json", "{}"}},
                    [](const fs::path& a) { testing::patchAt(a, 14, 0xdeadbeef, 4); },
                    "local header of entry \"a.json\" disagrees with its table of entries: it gives the checksum "
                    "deadbeef"},
        RefusalCase{"a local header with other sizes",
                    {{"b.json", "{}"}, {"a.json", "{}"}},
                    [](const fs::path& a) { testing::patchAt(a, 18, 3, 4); },
                    "local header of entry \"b.json\" disagrees with its table of entries: it gives 3 compressed "
                    "bytes"}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A DOS tool's entries are read like any other: backslashes are folders.
TEST(ArchiveEntries, FatHostEntriesUnpackWithBackslashesAsFolders) {
    testing::TempDir dir;
    const fs::path archive = dir / "dos.zip";
    testing::makeZip(archive, {{"blockingFilters\\", "", Host::fat}, {"blockingFilters\\-1.json", "{}", Host::fat},
                               {"p.json", "[]", Host::fat}});
    fs::create_directory(dir / "out");
    const auto outcome = SystemUtil::unpack(archive, dir / "out", kLimits);
    ASSERT_TRUE(outcome.unpacked) << outcome.failure;
    EXPECT_EQ(dir.read("out/blockingFilters/-1.json"), "{}");
    EXPECT_EQ(dir.read("out/p.json"), "[]");
}

// What is no regular file is refused at once: a named pipe would wait for a writer.
TEST(ArchiveEntries, ANamedPipeIsRefusedWithoutWaiting) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    fs::create_directory(dir / "out");
    const auto outcome = SystemUtil::unpack(dir / "pipe.zip", dir / "out", kLimits);
    EXPECT_FALSE(outcome.unpacked);
    EXPECT_NE(outcome.failure.find("is not a regular file"), std::string::npos) << outcome.failure;
}

// The entry count comes from the table before any entry is judged, so a table of
// 100,005 entries costs no more than reading it.
TEST(ArchiveEntries, TooManyFatHostEntriesAreRefusedFromTheCount) {
    testing::TempDir dir;
    const fs::path archive = dir / "many.zip";
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < 100005; ++i) entries.push_back({"f\\" + std::to_string(i) + ".json", "", Host::fat});
    testing::makeZip(archive, entries);
    fs::create_directory(dir / "out");
    const auto outcome = SystemUtil::unpack(archive, dir / "out", kLimits);
    EXPECT_FALSE(outcome.unpacked);
    EXPECT_EQ(outcome.failure, "it holds 100005 entries, more than 4096");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace tessiva
