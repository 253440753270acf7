/*
 * Runs the rule file storage against a temporary folder and checks file names, existence checks,
 * and the cycle of reset, save and restore. The folder-backed storage writes real files, so the
 * tests can look at the disk directly. It does not simulate a failed save; the tests stand in for
 * one by calling restorePreviousRules with no save in between.
 */
#include <gtest/gtest.h>

#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// A file storage over a plain folder, as the converted-filters storage is.
class FolderStorage final : public FileStorageProtocol {
public:
    explicit FolderStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path originDir() const override { return dir_; }
    bool saveFile(std::string_view data, const std::string& rel, const FileExtension& ext) override {
        testing::writeFile(fileURL(rel, ext), std::string(data));
        return true;
    }
    bool removeFile(const std::string& rel, const FileExtension& ext) override {
        std::error_code ec;
        std::filesystem::remove(fileURL(rel, ext), ec);
        // Removing a file that is not there sets no error code, so it counts as success.
        return !ec;
    }
    bool fileExists(const std::string& rel, const FileExtension& ext) override {
        return std::filesystem::exists(fileURL(rel, ext));
    }
    std::filesystem::path fileURL(const std::string& rel, const FileExtension& ext) const override {
        // The extension is joined with a dot only when there is one: "a" with "json" gives
        // "a.json", and "a" without an extension stays "a".
        return dir_ / (ext ? rel + "." + *ext : rel);
    }

private:
    std::filesystem::path dir_;
};

struct StorageFixture {
    testing::TempDir dir;
    // Declared after the folder because its initializer uses the folder's path, and members are
    // initialized in order of declaration.
    SafariFiltersStorageImpl storage{std::make_shared<FolderStorage>(dir.path())};

    void saveAll() {
        for (auto type : allSafariBlockerTypes()) {
            // The engine's rules text is left out, so after this call six of the seven files exist
            // and a test adds the seventh itself when it needs it.
            if (type != SafariBlockerType::advanced) {
                ASSERT_TRUE(storage.saveRules("[]", type));
            }
        }
    }
};

TEST(SafariFiltersStorageTest, FileNamesPerBlocker) {
    StorageFixture f;
    f.saveAll();
    for (const char* name : {"blocking-content-rules.json", "blocking-content-rules-privacy.json",
                             "blocking-content-rules-security.json", "blocking-content-rules-social.json",
                             "blocking-content-rules-other.json", "blocking-content-rules-custom.json"}) {
        EXPECT_TRUE(std::filesystem::exists(f.dir / name)) << name;
    }
    // Only the path is compared, since saveAll does not write this file.
    EXPECT_EQ(f.storage.ruleFile(SafariBlockerType::advanced), f.dir / ".webext/rules.txt");
}

TEST(SafariFiltersStorageTest, AllFilesExistNeedsTheEnginesRulesToo) {
    StorageFixture f;
    f.saveAll();
    EXPECT_FALSE(f.storage.allRulesFilesExist());
    EXPECT_EQ(f.storage.storedRulesFiles().size(), 6u);
    // An empty file is enough: the storage asks whether the file exists, not what it holds.
    f.dir.write(".webext/rules.txt", "");
    EXPECT_TRUE(f.storage.allRulesFilesExist());
    EXPECT_EQ(f.storage.storedRulesFiles().size(), 7u);
}

TEST(SafariFiltersStorageTest, ResetRemovesTheSixFilesAndWarnsForMissingOnes) {
    StorageFixture f;
    f.saveAll();
    f.dir.write(".webext/rules.txt", "keep");
    {
        // Captures every level, so the empty result shows that a reset with all six files present
        // logs nothing. The scope ends before the second capture starts.
        testing::ScopedLogCapture capture(LogLevel::verbose);
        f.storage.resetStorage();
        EXPECT_TRUE(capture.texts().empty());
    }
    EXPECT_EQ(f.storage.storedRulesFiles(), std::vector<std::filesystem::path>{f.dir / ".webext/rules.txt"});
    testing::ScopedLogCapture capture(LogLevel::verbose);
    f.storage.resetStorage();
    const auto texts = capture.texts();
    // The first reset moved all six files away, so the second one finds none and warns once for
    // each. The engine's file is skipped and adds no warning.
    EXPECT_EQ(texts.size(), 6u);
    for (const auto& t : texts) EXPECT_NE(t.find("Can't remove stored rules: "), std::string::npos);
    EXPECT_EQ(f.dir.read(".webext/rules.txt"), "keep");
}

TEST(SafariFiltersStorageTest, ResetSetsFilesAsideUntilTheNextSaveOrAFailedOne) {
    StorageFixture f;
    ASSERT_TRUE(f.storage.saveRules("[1]", SafariBlockerType::general));
    ASSERT_TRUE(f.storage.saveRules("[1]", SafariBlockerType::privacy));
    f.storage.resetStorage();
    EXPECT_FALSE(std::filesystem::exists(f.storage.ruleFile(SafariBlockerType::general)));

    // A failed save gets the previous file back; a good one drops it.
    EXPECT_TRUE(f.storage.restorePreviousRules(SafariBlockerType::general));
    EXPECT_EQ(f.dir.read("blocking-content-rules.json"), "[1]");
    ASSERT_TRUE(f.storage.saveRules("[2]", SafariBlockerType::privacy));
    // The save of "[2]" deleted the file set aside, so there is nothing to put back and the new
    // rules stay.
    EXPECT_FALSE(f.storage.restorePreviousRules(SafariBlockerType::privacy));
    EXPECT_EQ(f.dir.read("blocking-content-rules-privacy.json"), "[2]");
    EXPECT_FALSE(f.storage.restorePreviousRules(SafariBlockerType::security));  // never had one

    // A run stopped after its reset leaves the files aside; the next reset keeps them.
    f.storage.resetStorage();
    // The rule files are already gone by this second reset, so it renames nothing and leaves the
    // copies from the first one intact. That is why "[1]" can still be restored.
    f.storage.resetStorage();
    EXPECT_TRUE(f.storage.restorePreviousRules(SafariBlockerType::general));
    EXPECT_EQ(f.dir.read("blocking-content-rules.json"), "[1]");
}

}  // namespace
}  // namespace tessiva::app
