/*
 * Checks the keychain against real files in a temporary folder: saving, loading, deleting, the
 * split between private and group stores, file modes, JSON objects, the callback form and the
 * lower-level item calls. The fixture points the process-wide locations at its own folder before
 * each test. Some tests look behind the keychain, at inodes, modes and captured logs, and one
 * starts a second program to read a group item.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <map>

#include "shared/keychain/ItemStore.h"
#include "shared/keychain/KeyChain.h"
#include "shared/keychain/KeychainLocations.h"
#include "shared/keychain/SecItem.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

using files::Bytes;

const std::string kService = "com.brakvel.safari.Brakvel";
const std::string kGroup = "ZX9R4KDLQW.com.brakvel.safari.Brakvel";

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class KeyChainTest : public ::testing::Test {
protected:
    // Locations are process-wide and one test below replaces them, so they must be set again
    // before each test. Passing kService as the default service lets tests leave the service out.
    void SetUp() override {
        setKeychainLocations({dir_ / "app/keychain", dir_ / "group", kService});
    }
    std::filesystem::path groupItem(const std::string& key) const {
        return ItemStore(dir_ / "group/keychain" / kGroup).itemPath(kService, key);
    }
    std::filesystem::path privateItem(const std::string& key) const {
        return ItemStore(dir_ / "app/keychain").itemPath(kService, key);
    }
    testing::TempDir dir_;
    KeyChain& keychain_ = KeyChain::shared();
};

TEST_F(KeyChainTest, SavesLoadsAndUpdatesInPlace) {
    EXPECT_EQ(keychain_.save("flag", bytes("1")), errSecSuccess);
    EXPECT_EQ(keychain_.load("flag"), bytes("1"));
    EXPECT_EQ(keychain_.save("flag", bytes("22")), errSecSuccess);
    EXPECT_EQ(keychain_.load("flag"), bytes("22"));
    EXPECT_EQ(keychain_.deleteItem("flag"), errSecSuccess);
    EXPECT_EQ(keychain_.load("flag"), std::nullopt);
}

TEST_F(KeyChainTest, IdenticalSaveDoesNotWrite) {
    ASSERT_EQ(keychain_.save("flag", bytes("1")), errSecSuccess);
    struct stat before {};
    ASSERT_EQ(::stat(privateItem("flag").c_str(), &before), 0);
    // Capturing starts after the first save, so the line looked for below can come only from the
    // second one.
    testing::ScopedLogCapture capture(LogLevel::debug);
    EXPECT_EQ(keychain_.save("flag", bytes("1")), errSecSuccess);
    struct stat after {};
    ASSERT_EQ(::stat(privateItem("flag").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic rewrite would give a new inode
    EXPECT_TRUE(capture.contains("Keychain value for key flag exists - updating"));
}

TEST_F(KeyChainTest, MissingItemGivesNothingAndLogsNothing) {
    testing::ScopedLogCapture capture;
    EXPECT_EQ(keychain_.load("absent"), std::nullopt);
    EXPECT_EQ(keychain_.deleteItem("absent"), errSecItemNotFound);
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(KeyChainTest, DefaultServiceIsTheBundleIdentifier) {
    ASSERT_EQ(keychain_.save("k", bytes("v")), errSecSuccess);
    EXPECT_EQ(keychain_.load("k", kService), bytes("v"));
    EXPECT_EQ(keychain_.load("k", std::string("other.service")), std::nullopt);
}

TEST_F(KeyChainTest, PrivateAndGroupStoresStayApart) {
    // The same service and key go into both stores with different values, so a mix-up shows as the
    // wrong text; the delete at the end must leave the group copy in place.
    ASSERT_EQ(keychain_.save("k", bytes("private")), errSecSuccess);
    EXPECT_EQ(keychain_.load("k", kService, kGroup), std::nullopt);
    ASSERT_EQ(keychain_.save("k", bytes("group"), kService, kGroup), errSecSuccess);
    EXPECT_EQ(keychain_.load("k"), bytes("private"));
    EXPECT_EQ(keychain_.load("k", kService, kGroup), bytes("group"));
    EXPECT_EQ(keychain_.deleteItem("k"), errSecSuccess);
    EXPECT_EQ(keychain_.load("k", kService, kGroup), bytes("group"));
}

TEST_F(KeyChainTest, ItemsAreOwnerOnlyFilesInOwnerOnlyFolders) {
    ASSERT_EQ(keychain_.save("k", bytes("v"), kService, kGroup), errSecSuccess);
    ASSERT_EQ(keychain_.save("k", bytes("v")), errSecSuccess);
    for (const auto& file : {groupItem("k"), privateItem("k")}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        // The mask drops the file-type bits of st_mode and keeps the permission and special bits,
        // so the match is exact: 0640 would fail.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
        ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << file.parent_path();
    }
}

TEST_F(KeyChainTest, AnotherProcessReadsTheGroupItem) {
    ASSERT_EQ(keychain_.save("protectionLevel", bytes("family"), kService, kGroup), errSecSuccess);
    // The reader gets a private store of its own, extension/keychain, so the value can reach it
    // only through the group folder. popen runs the line in a shell; the single quotes keep a path
    // with spaces as one argument.
    const std::string command = fmt::format("'{}' '{}' '{}' '{}' '{}' protectionLevel", KEYCHAIN_GROUP_READER,
                                            (dir_ / "extension/keychain").string(), (dir_ / "group").string(),
                                            kService, kGroup);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buffer, n), "family");
}

TEST_F(KeyChainTest, AccessGroupMustBeAPlainName) {
    EXPECT_EQ(keychain_.save("k", bytes("v"), kService, std::string("../escape")), errSecParam);
    // Joined unchecked, group/keychain/../escape would resolve to group/escape, so that is the
    // place to look for a stray folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "group/escape"));
}

TEST_F(KeyChainTest, NoServiceWithoutBundleIdentifier) {
    setKeychainLocations({dir_ / "app/keychain", dir_ / "group", std::nullopt});
    EXPECT_EQ(keychain_.save("k", bytes("v")), errSecParam);
    EXPECT_EQ(keychain_.load("k"), std::nullopt);
}

TEST_F(KeyChainTest, CorruptItemIsReportedNotReturned) {
    ASSERT_EQ(keychain_.save("k", bytes("v")), errSecSuccess);
    // Overwrites the stored file behind the keychain's back. Unlike a missing item, a damaged one
    // must leave a log line as well as give nothing.
    testing::writeFile(privateItem("k"), "garbage");
    testing::ScopedLogCapture capture;
    EXPECT_EQ(keychain_.load("k"), std::nullopt);
    EXPECT_TRUE(capture.contains("Failed to find k in Keychain. Unable to decode the provided data."));
}

TEST_F(KeyChainTest, ObjectsRoundTripAsJson) {
    const std::map<std::string, int> value{{"a", 1}, {"b", 2}};
    ASSERT_EQ(keychain_.saveObject(value, "obj"), errSecSuccess);
    EXPECT_EQ((keychain_.loadObject<std::map<std::string, int>>("obj")), value);
    // std::map iterates in key order, so the exact JSON text can be compared.
    EXPECT_EQ(keychain_.load("obj"), bytes(R"({"a":1,"b":2})"));

    ASSERT_EQ(keychain_.save("obj", bytes("not json")), errSecSuccess);
    testing::ScopedLogCapture capture;
    EXPECT_EQ((keychain_.loadObject<std::map<std::string, int>>("obj")), std::nullopt);
    EXPECT_TRUE(capture.contains("Failed to decode data for key 'obj'. "));
}

TEST_F(KeyChainTest, UnencodableObjectIsRefusedWithoutWriting) {
    // The bytes 0xff 0xfe are not valid UTF-8 and so cannot form a JSON string; the failed
    // encoding must stop before the store.
    EXPECT_EQ(keychain_.saveObject(std::string("\xff\xfe"), "bad"), errSecInvalidData);
    EXPECT_EQ(keychain_.load("bad"), std::nullopt);
}

TEST_F(KeyChainTest, CompletionFormsDeliverTheResult) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<OSStatus> saved;
    keychain_.save("k", bytes("v"), std::nullopt, std::nullopt, [&](OSStatus status) {
        std::lock_guard lock(mutex);
        saved = status;
        done.notify_all();
    });
    // The mutex is taken only after save returns, so the callback can run first. The predicate
    // then sees the value already set and the wait ends at once.
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return saved.has_value(); });
    EXPECT_EQ(*saved, errSecSuccess);
}

TEST_F(KeyChainTest, SecItemFindReportsMissingItem) {
    const auto result = SecItem::find({kService, "absent", std::nullopt});
    EXPECT_EQ(result.status, errSecItemNotFound);
    EXPECT_EQ(SecItem::add({kService, "k", std::nullopt}, bytes("1")), errSecSuccess);
    // Unlike save, add refuses an item that exists and update refuses one that does not.
    EXPECT_EQ(SecItem::add({kService, "k", std::nullopt}, bytes("2")), errSecDuplicateItem);
    EXPECT_EQ(SecItem::update({kService, "missing", std::nullopt}, bytes("2")), errSecItemNotFound);
}

}  // namespace
}  // namespace tessiva
