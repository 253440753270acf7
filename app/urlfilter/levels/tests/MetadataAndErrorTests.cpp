/*
 * Checks how Bloom-filter metadata is stored in preferences and how system filter errors become
 * the program's own. Metadata is encoded to JSON bytes, saved under one key in a suite file in a
 * temporary folder, and read back by the same storage or by a second one opened on that file.
 * Records that cannot be read or are implausible come back as no record, not as an error. The
 * error tests need no storage and compare codes by name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "app/urlfilter/levels/URLFilterError.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using tessiva::platform::PreferenceData;
using tessiva::platform::URLFilterManagerError;
using tessiva::platform::URLFilterManagerErrorCode;
using tessiva::platform::UserDefaults;
using tessiva::testing::TempDir;

namespace {

URLFilterDate unixTime(double seconds) { return URLFilterDate(std::chrono::duration<double>(seconds)); }

PreferenceData bytes(const std::string& text) { return PreferenceData(text.begin(), text.end()); }

// The order of the members matters: the suite needs the folder's path and the storage needs the
// suite, and members are initialized in the order of declaration.
struct MetadataStorageTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>("ZX9R4KDLQW.com.brakvel.safari.Brakvel", dir.path());
    URLFilterBloomMetadataStorageImpl storage{suite};
};

}  // namespace

// Stored times count from the start of 2001, which is 978307200 seconds after the Unix epoch, so
// the date 978307300 is written as 100.0.
TEST(URLFilterBloomMetadataCoding, StoredFormCountsFromThe2001Reference) {
    const URLFilterBloomMetadata metadata{42, unixTime(978307200 + 100), "v7"};
    const auto encoded = encodeBloomMetadata(metadata);
    const std::string text(encoded.begin(), encoded.end());
    // Compares the whole text, which fixes the member names, their order and the fractional form
    // of the time. Records already stored depend on the names and on the reference date.
    EXPECT_EQ(text, R"({"rulesCount":42,"timeUpdated":100.0,"tag":"v7"})");
    EXPECT_EQ(decodeBloomMetadata(encoded), metadata);
    EXPECT_EQ(decodeBloomMetadata(bytes(R"({"rulesCount":1,"timeUpdated":0,"tag":""})"))->timeUpdated,
              unixTime(978307200)) << "0 is the reference date itself";
}

TEST_F(MetadataStorageTest, ReadsOnlyPlausibleRecords) {
    // The Unix epoch is -978307200 in the stored form.
    struct Case {
        const char* name;
        std::optional<tessiva::platform::PreferenceValue> stored;
        std::optional<URLFilterBloomMetadata> expected;
    };
    // A record needs a rule count above zero and a time later than the Unix epoch. Stored
    // -978307200 becomes Unix time 0 and is refused, while -978307199 becomes 1 and is accepted.
    // Unknown members are ignored, but a missing or wrongly typed one voids the record.
    const Case cases[] = {
        {"no key", std::nullopt, std::nullopt},
        {"valid", bytes(R"({"rulesCount":5,"timeUpdated":800000000.5,"tag":"t"})"),
         URLFilterBloomMetadata{5, unixTime(978307200 + 800000000.5), "t"}},
        {"no rules", bytes(R"({"rulesCount":0,"timeUpdated":800000000,"tag":"t"})"), std::nullopt},
        {"negative rules", bytes(R"({"rulesCount":-3,"timeUpdated":800000000,"tag":"t"})"), std::nullopt},
        {"the epoch", bytes(R"({"rulesCount":5,"timeUpdated":-978307200,"tag":"t"})"), std::nullopt},
        {"one second after the epoch", bytes(R"({"rulesCount":5,"timeUpdated":-978307199,"tag":"t"})"),
         URLFilterBloomMetadata{5, unixTime(1), "t"}},
        {"missing tag", bytes(R"({"rulesCount":5,"timeUpdated":800000000})"), std::nullopt},
        {"extra member", bytes(R"({"rulesCount":5,"timeUpdated":800000000,"tag":"t","more":[1]})"),
         URLFilterBloomMetadata{5, unixTime(978307200 + 800000000), "t"}},
        {"tag of another type", bytes(R"({"rulesCount":5,"timeUpdated":800000000,"tag":3})"), std::nullopt},
        {"not JSON", bytes("{rulesCount"), std::nullopt},
        {"a string instead of data", std::string(R"({"rulesCount":5,"timeUpdated":800000000,"tag":"t"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one key, so a row without a value has to remove it or it would read the
        // record of the row before.
        if (c.stored) suite->set(kURLFilterBloomMetadataKey, *c.stored);
        else
            suite->remove(kURLFilterBloomMetadataKey);
        // Opened after the value is set, so only messages written while reading count.
        tessiva::testing::ScopedLogCapture capture;
        EXPECT_EQ(storage.metadata(), c.expected);
        EXPECT_TRUE(capture.texts().empty()) << "reading never logs";
    }
}

TEST_F(MetadataStorageTest, SaveReadRemoveAcrossProcessesOfTheProduct) {
    const URLFilterBloomMetadata metadata{12, unixTime(1'700'000'000), "tag-1"};
    storage.save(metadata);
    // The kind of the value matters as well as its text: a string with the same JSON is read as no
    // record.
    EXPECT_TRUE(suite->object(kURLFilterBloomMetadataKey)->is<PreferenceData>()) << "stored as a data value";
    // Another program reads the same suite file.
    EXPECT_EQ(URLFilterBloomMetadataStorageImpl(std::make_shared<UserDefaults>("ZX9R4KDLQW.com.brakvel.safari.Brakvel", dir.path())).metadata(),
              metadata);
    storage.removeMetadata();
    EXPECT_FALSE(storage.metadata());
    storage.removeMetadata();  // a missing key is no error
}

// A failed save must not destroy what is already there, so encoding has to succeed before the
// stored value is replaced.
TEST_F(MetadataStorageTest, AnUncodableRecordKeepsTheEarlierOne) {
    const URLFilterBloomMetadata good{3, unixTime(1'700'000'000), "ok"};
    storage.save(good);
    tessiva::testing::ScopedLogCapture capture;
    // The byte 0xff never occurs in valid UTF-8, so this tag cannot be written as JSON text.
    storage.save(URLFilterBloomMetadata{4, unixTime(1'700'000'000), "\xff"});
    EXPECT_TRUE(capture.contains("Failed to encode bloom metadata"));
    EXPECT_EQ(storage.metadata(), good);
}

// Walks the codes from 0 up to the platform's count, so a newly added code that is not mapped to
// an error of the same name fails here. The platform name is dereferenced unchecked, so every code
// below the count must have one.
TEST(URLFilterErrorMapping, EveryManagerCodeKeepsItsName) {
    for (int raw = 0; raw < tessiva::platform::kURLFilterManagerErrorCodeCount; ++raw) {
        const URLFilterManagerError error(raw);
        EXPECT_EQ(name(urlFilterError(error)), *tessiva::platform::urlFilterManagerErrorCodeName(raw));
    }
    EXPECT_EQ(urlFilterError(URLFilterManagerError(URLFilterManagerErrorCode::extensionNotFound)),
              URLFilterError::extensionNotFound);
    EXPECT_EQ(urlFilterError(URLFilterManagerError(URLFilterManagerErrorCode::unknown)), URLFilterError::unknown);
    EXPECT_EQ(urlFilterError(URLFilterManagerError(99)), URLFilterError::unknown) << "a code this program does not know";
    // An absent error stays absent and is not turned into unknown; its printed name is "none".
    EXPECT_EQ(urlFilterError(std::optional<URLFilterManagerError>()), std::nullopt);
    EXPECT_EQ(name(std::optional<URLFilterError>()), "none");
}

// The date takes part in the comparison: with equal counts of 5, a dated and an undated value
// still differ.
TEST(URLFilterInfo, Equality) {
    const URLFilterInfo dated{5, unixTime(10)};
    const URLFilterInfo undated{5, std::nullopt};
    EXPECT_NE(dated, undated);
    EXPECT_EQ(URLFilterInfo::empty(), URLFilterInfo{});
    EXPECT_NE(URLFilterInfo::empty(), undated);
}

// Overwrites every file in the folder, so the test need not know the name of the suite file. The
// record is then read through a new UserDefaults, which has to start from the damaged contents and
// not from values the first one may hold.
TEST_F(MetadataStorageTest, AnUnreadableSuiteFileMeansNoRecord) {
    storage.save(URLFilterBloomMetadata{3, unixTime(1'700'000'000), "ok"});
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::ofstream(entry.path()) << "\x01garbage";
    EXPECT_FALSE(URLFilterBloomMetadataStorageImpl(std::make_shared<UserDefaults>("ZX9R4KDLQW.com.brakvel.safari.Brakvel", dir.path())).metadata());
}
