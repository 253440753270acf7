/*
 * Checks where the data folders land for given environment variables, that folders and files are
 * private, that a file write replaces the whole content, and that a data root has one holder at a
 * time. Each test works in a TempDir of its own, and EnvGuard objects point the path functions at
 * it. The guards are declared after the TempDir, so the variables are put back before that object
 * goes. Environment and bundle identifier belong to the whole process, so these tests must not run
 * in parallel threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "platform/paths/DataRootLock.h"
#include "testsupport/TempDir.h"

using namespace tessiva::platform;
using tessiva::testing::TempDir;

namespace {

// Keeps the nine permission bits and drops the file type, so a private folder gives 0700 and a
// private file 0600. If stat fails, st stays zeroed and the result is 0, which no check here
// expects.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    // The old value is saved before anything changes, and a null value removes the variable. If it
    // was not set before, old stays empty and the destructor removes the variable again.
    EnvGuard(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

}  // namespace

TEST(DataPaths, RootFollowsTheEnvironmentAndIsPrivate) {
    TempDir dir;
    {
        EnvGuard home("TESSIVA_HOME", (dir.path() / "home").c_str());
        EXPECT_EQ(dataRoot(), dir.path() / "home");
        EXPECT_EQ(groupContainer(), dir.path() / "home/group");
        EXPECT_EQ(modeOf(dir.path() / "home"), 0700u);
        EXPECT_EQ(modeOf(dir.path() / "home/group"), 0700u);
    }
    {
        EnvGuard home("TESSIVA_HOME", nullptr);
        EnvGuard xdg("XDG_DATA_HOME", dir.path().c_str());
        EXPECT_EQ(dataRoot(), dir.path() / "tessiva");
    }
    {
        // HOME decides only when both other variables are gone, so all three are set up here.
        EnvGuard home("TESSIVA_HOME", nullptr);
        EnvGuard xdg("XDG_DATA_HOME", nullptr);
        EnvGuard user("HOME", dir.path().c_str());
        EXPECT_EQ(dataRoot(), dir.path() / ".local/share/tessiva");
    }
}

TEST(DataPaths, ProgramContainerIsNamedAfterTheBundleIdentifier) {
    TempDir dir;
    EnvGuard home("TESSIVA_HOME", dir.path().c_str());
    // The identifier is process-wide and no guard puts it back, so a test that depends on it has
    // to set it itself.
    setProcessBundleIdentifier("com.example.program");
    EXPECT_EQ(programContainer(), dir.path() / "com.example.program");
}

TEST(DataPaths, RuntimeFolderUnderXdgRuntimeDir) {
    TempDir dir;
    EnvGuard xdg("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(runtimeFolder(), dir.path() / "tessiva");
    EXPECT_EQ(modeOf(dir.path() / "tessiva"), 0700u);
}

TEST(DataPaths, APlainFileIsNotAcceptedAsAPrivateFolder) {
    TempDir dir;
    dir.write("file", "x");
    // True means an error came back, so this expects a refusal.
    EXPECT_TRUE(ensurePrivateDirectory(dir.path() / "file"));
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    dir.write("f", "old content");
    ASSERT_FALSE(writeFileAtomically(dir.path() / "f", "new"));
    EXPECT_EQ(dir.read("f"), "new");
    EXPECT_EQ(modeOf(dir.path() / "f"), 0600u);
    // The rewritten file must be the only entry; a temporary file left behind would make the count
    // 2.
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    EXPECT_TRUE(writeFileAtomically(dir.path() / "missing/f", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(DataRootLockTest, OneHolderAtATimeAndASecondClaimNamesIt) {
    TempDir root("data-root-lock");
    auto first = DataRootLock::claim(root.path(), "pid 41, runtime folder /run/first");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataRootLock>>(first));

    // Another open file description, as another process would have: refused, named.
    auto second = DataRootLock::claim(root.path(), "pid 42, runtime folder /run/second");
    // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<DataRootLock::HeldByOther>(second));
    EXPECT_EQ(std::get<DataRootLock::HeldByOther>(second).holder, "pid 41, runtime folder /run/first");

    // Given back when the holder ends.
    std::get<std::unique_ptr<DataRootLock>>(first).reset();
    auto third = DataRootLock::claim(root.path(), "pid 43, runtime folder /run/third");
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DataRootLock>>(third));
}

TEST(DataRootLockTest, AnUnusableDataRootIsAnErrorNotAClaim) {
    TempDir root("data-root-lock");
    auto outcome = DataRootLock::claim(root.path() / "missing", "me");
    ASSERT_TRUE(std::holds_alternative<DataRootLock::Failed>(outcome));
    EXPECT_NE(std::get<DataRootLock::Failed>(outcome).message.find("cannot open"), std::string::npos);
}
