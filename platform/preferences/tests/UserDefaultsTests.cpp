/*
 * Exercises UserDefaults against real files in a temporary folder: lookup order, persistence,
 * lenient conversions, whole-domain operations and failure handling. Most tests share a fixture
 * that gives each one its own folder and store, and several open a second instance or touch the
 * file directly to see what reached the disk. Command-line arguments are set through a static
 * call, so they are shared between instances and cleared after each fixture test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/preferences/UserDefaults.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::platform;
using tessiva::testing::TempDir;

namespace {

struct UserDefaultsTest : ::testing::Test {
    TempDir dir;
    // Declared after dir because its initializer uses dir.path().
    UserDefaults defaults{"com.example.test", dir.path()};
    void TearDown() override { UserDefaults::setArguments({}); }
};

}  // namespace

TEST_F(UserDefaultsTest, SearchOrderIsArgumentsThenPersistentThenRegistration) {
    defaults.registerDefaults({{"k", "registered"}, {"only", 7}});
    EXPECT_EQ(*defaults.object("k"), PreferenceValue("registered"));
    defaults.set("k", "stored");
    EXPECT_EQ(*defaults.object("k"), PreferenceValue("stored"));
    UserDefaults::setArguments({"-k", "argument", "-flag"});
    EXPECT_EQ(*defaults.object("k"), PreferenceValue("argument"));
    // "-flag" is the last argument with no value after it, so it defines nothing.
    EXPECT_FALSE(defaults.object("flag"));
    EXPECT_EQ(defaults.integerForKey("only"), 7);
    // A registered default answers lookups but is not written into the persistent domain.
    EXPECT_FALSE(defaults.persistentDomain("com.example.test")->count("only"));
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossInstancesInAPrivateFile) {
    defaults.set("n", int64_t(42));
    defaults.set("when", PreferenceDate{1.5});
    UserDefaults again("com.example.test", dir.path());
    EXPECT_EQ(*again.object("n"), PreferenceValue(int64_t(42)));
    EXPECT_EQ(*again.object("when"), PreferenceValue(PreferenceDate{1.5}));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "com.example.test.json").c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    defaults.remove("n");
    // The second instance has already read "n", so this also shows that it notices a removal made
    // through the first.
    EXPECT_FALSE(again.object("n"));
}

// One row of the conversion table: a stored value and what each typed reader must return for it.
struct LenientCase {
    PreferenceValue stored;
    bool asBool;
    int64_t asInteger;
    std::optional<std::string> asString;
};

// Deriving from the fixture gives each row a fresh folder, so rows cannot see each other's "k".
class LenientReaders : public UserDefaultsTest, public ::testing::WithParamInterface<LenientCase> {};

TEST_P(LenientReaders, ConvertLikeThePlatform) {
    defaults.set("k", GetParam().stored);
    EXPECT_EQ(defaults.boolForKey("k"), GetParam().asBool);
    EXPECT_EQ(defaults.integerForKey("k"), GetParam().asInteger);
    EXPECT_EQ(defaults.stringForKey("k"), GetParam().asString);
}

// The readers disagree on purpose in places: "YES" is true as a bool but 0 as an integer, since it
// holds no number. 2.5 truncates to 2 yet keeps its fraction as a string. Data converts to
// nothing, giving false, 0 and no string.
INSTANTIATE_TEST_SUITE_P(Table, LenientReaders,
                         ::testing::Values(LenientCase{true, true, 1, "1"}, LenientCase{int64_t(0), false, 0, "0"},
                                           LenientCase{int64_t(12), true, 12, "12"},
                                           LenientCase{2.5, true, 2, "2.5"}, LenientCase{"YES", true, 0, "YES"},
                                           LenientCase{"17", true, 17, "17"}, LenientCase{"no", false, 0, "no"},
                                           LenientCase{PreferenceData{1}, false, 0, std::nullopt}));

TEST_F(UserDefaultsTest, WholeDomainReadAndReplace) {
    defaults.set("a", 1);
    defaults.set("b", 2);
    ASSERT_TRUE(defaults.setPersistentDomain({{"c", 3}}, "com.example.test"));
    EXPECT_EQ(defaults.persistentDomain("com.example.test"), (PreferenceDictionary{{"c", 3}}));
    // Setting a domain replaces it rather than merging, so "a" is gone once {"c": 3} is stored.
    EXPECT_FALSE(defaults.object("a"));
    // A domain never written reads as absent, not as an empty dictionary.
    EXPECT_FALSE(defaults.persistentDomain("other.domain"));
    EXPECT_TRUE(defaults.setPersistentDomain({{"x", true}}, "other.domain"));
    EXPECT_EQ(defaults.persistentDomain("other.domain"), (PreferenceDictionary{{"x", true}}));
    // A name that would lead out of the folder is refused with false, even for an empty
    // dictionary.
    EXPECT_FALSE(defaults.setPersistentDomain({}, "../escape"));
    EXPECT_TRUE(defaults.removePersistentDomain("com.example.test"));
    EXPECT_FALSE(defaults.persistentDomain("com.example.test"));
}

TEST_F(UserDefaultsTest, CorruptFileReadsEmptyAndIsKeptAsideOnWrite) {
    tessiva::testing::ScopedLogCapture capture;
    dir.write("com.example.test.json", "{ garbage");
    // Reading damaged text behaves as if nothing were stored and logs the problem instead of
    // throwing.
    EXPECT_FALSE(defaults.object("k"));
    EXPECT_TRUE(capture.contains("Unreadable preferences file"));
    EXPECT_TRUE(defaults.set("k", 1));
    // The write starts a new file, and the damaged text survives unchanged under the .corrupt
    // name.
    EXPECT_EQ(dir.read("com.example.test.json.corrupt"), "{ garbage");
    EXPECT_EQ(defaults.integerForKey("k"), 1);
}

TEST_F(UserDefaultsTest, WriteIntoUnwritableFolderIsReportedNotThrown) {
    tessiva::testing::ScopedLogCapture capture;
    dir.write("blocker", "a file where the folder should be");
    // The folder path names a regular file, so no preferences file can be created beneath it.
    UserDefaults blocked("d", dir.path() / "blocker");
    EXPECT_FALSE(blocked.set("k", 1));
    EXPECT_TRUE(capture.contains("Cannot store preference k in d"));
    // A failed write must not leave the value visible in memory.
    EXPECT_FALSE(blocked.object("k"));
}

TEST(UserDefaultsSuites, OneStorePerSuiteInTheGroupContainer) {
    TempDir home;
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    auto a = UserDefaults::groupSuite("group.example");
    auto b = UserDefaults::groupSuite("group.example");
    // Compares the pointers: asking twice for a group suite gives the same store.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, UserDefaults::suite("group.example")) << "a plain suite stays in the program's own container";
    a->set("k", true);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "group/Library/Preferences/group.example.json"));
    // Here a bad suite name throws, whereas setPersistentDomain() reports a bad domain name by
    // returning false.
    EXPECT_THROW(UserDefaults::groupSuite("../outside"), std::invalid_argument);
    ::unsetenv("TESSIVA_HOME");
}
