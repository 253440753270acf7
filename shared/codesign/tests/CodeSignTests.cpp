/*
 * Checks code signatures end to end with real keys, files and processes. The fixture makes two key
 * pairs, with the public halves in a folder that TeamKeyStore reads, and tests sign copies of a
 * helper program, start them and ask whether the running process belongs to a team. A pipe to the
 * helper's standard input keeps it alive during the check. Most cases need root, because the key
 * store accepts only root-owned keys; the signature format test at the end does not.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "shared/codesign/CodeSignature.h"
#include "shared/codesign/CryptoUtils.h"
#include "shared/codesign/ProcessCodeCheck.h"
#include "shared/codesign/TeamKeyStore.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva {
namespace {

namespace fs = std::filesystem;
const std::string kTeam = "ZX9R4KDLQW";

// A running copy of a program; ends it when the test is done.
class RunningProgram {
public:
    // The child reads from the pipe while this object holds the write end, so it runs until stop
    // closes that end. If the spawn fails, pid() is -1.
    explicit RunningProgram(const fs::path& program) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // A child that kept its own copy of the write end would never see end of input.
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        input_ = fds[1];
    }
    ~RunningProgram() { stop(); }
    pid_t pid() const { return pid_; }
    void stop() {
        // Closing must come before waitpid: the helper exits only at end of input, so the other
        // order would wait forever.
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = pid_ > 0 ? pid_ : -1;
        stopped_ = true;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool stopped_ = false;
};

// Writes a new key pair as two PEM files. The public file ends with mode 0644 whatever the umask,
// since the key store refuses a key that its group or others can write.
std::string writeEd25519Key(const fs::path& privatePath, const fs::path& publicPath) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    FILE* priv = std::fopen(privatePath.c_str(), "w");
    PEM_write_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(priv);
    FILE* pub = std::fopen(publicPath.c_str(), "w");
    PEM_write_PUBKEY(pub, key);
    std::fclose(pub);
    ::chmod(publicPath.c_str(), 0644);
    EVP_PKEY_free(key);
    return publicPath.string();
}

// Tests sign and alter copies, so the built helper stays as it was; owner_all makes the copy
// executable.
void copyProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

// Keys for two teams in a root-owned folder, and copies of the signed helper.
class CodeSignTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Files made here belong to the effective user, so without root the store would refuse
        // each key. A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "team keys must be owned by root; run as root";
        ::chmod(dir_.path().c_str(), 0755);
        fs::create_directories(dir_ / "keys");
        fs::create_directories(dir_ / "secret");
        writeEd25519Key(dir_ / "secret/team.pem", dir_ / "keys" / (kTeam + ".pub"));
        writeEd25519Key(dir_ / "secret/other.pem", dir_ / "keys/OTHERTEAM1.pub");
    }
    // The key and the claimed team are separate arguments, so a test can sign in one team's name
    // with another team's key.
    fs::path signedCopy(const std::string& name, const std::string& keyName, const std::string& team) {
        const auto program = dir_ / name;
        copyProgram(SIGNED_HELPER, program);
        // signExecutable reports success as empty text. EXPECT is used because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_EQ(signExecutable(program, team, dir_ / "secret" / keyName), "");
        return program;
    }
    bool check(const fs::path& program, const std::string& team = kTeam) {
        // The result is computed before the destructor ends the program, so the process is alive
        // throughout the check.
        RunningProgram running(program);
        EXPECT_GT(running.pid(), 0);
        return processIsSignedByTeam(running.pid(), team, TeamKeyStore(dir_ / "keys"));
    }
    testing::TempDir dir_;
};

TEST_F(CodeSignTest, ProgramSignedByTheTeamPasses) {
    EXPECT_TRUE(check(signedCopy("helper", "team.pem", kTeam)));
}

TEST_F(CodeSignTest, ProgramOfAnotherTeamFailsForThisTeam) {
    const auto program = signedCopy("helper", "other.pem", "OTHERTEAM1");
    // The signature is good for its own team, so the refusal below comes from the team asked for.
    EXPECT_TRUE(check(program, "OTHERTEAM1"));
    EXPECT_FALSE(check(program, kTeam));
}

TEST_F(CodeSignTest, SignatureClaimingTheTeamWithAnotherKeyFails) {
    // The store holds the public half of team.pem under kTeam, which does not match a signature
    // made with other.pem.
    EXPECT_FALSE(check(signedCopy("helper", "other.pem", kTeam)));
}

TEST_F(CodeSignTest, UnsignedProgramFails) {
    copyProgram(SIGNED_HELPER, dir_ / "unsigned");
    EXPECT_FALSE(check(dir_ / "unsigned"));
}

TEST_F(CodeSignTest, TamperedProgramFails) {
    const auto program = signedCopy("helper", "team.pem", kTeam);
    // One byte added after signing is enough to fail. The stream is a temporary that closes at the
    // end of this statement, so the file is no longer open for writing when check starts it.
    std::ofstream(program, std::ios::app | std::ios::binary) << '\0';
    EXPECT_FALSE(check(program));
}

TEST_F(CodeSignTest, DeadProcessFails) {
    const auto program = signedCopy("helper", "team.pem", kTeam);
    RunningProgram running(program);
    // The number is taken while the process lives; stop then reaps it, so not even a zombie is
    // left to inspect.
    const pid_t pid = running.pid();
    running.stop();
    EXPECT_FALSE(processIsSignedByTeam(pid, kTeam, TeamKeyStore(dir_ / "keys")));
}

TEST_F(CodeSignTest, EmptyOrMalformedTeamFails) {
    const auto program = signedCopy("helper", "team.pem", kTeam);
    EXPECT_FALSE(check(program, ""));
    // With ".pub" added, this name would lead back to the real key file, so the '/' itself has to
    // be refused.
    EXPECT_FALSE(check(program, "../keys/" + kTeam));
}

TEST_F(CodeSignTest, KeyThatAnotherUserCanReplaceIsNotTrusted) {
    const auto program = signedCopy("helper", "team.pem", kTeam);
    // First the file: an owner other than root could rewrite the key.
    ASSERT_EQ(::chown((dir_ / "keys" / (kTeam + ".pub")).c_str(), 65534, 65534), 0);
    EXPECT_FALSE(check(program));
    // Root ownership is restored so that the next refusal can come only from the folder's mode,
    // 0777 without the sticky bit.
    ASSERT_EQ(::chown((dir_ / "keys" / (kTeam + ".pub")).c_str(), 0, 0), 0);
    ::chmod((dir_ / "keys").c_str(), 0777);
    EXPECT_FALSE(check(program));
}

TEST_F(CodeSignTest, ProgramSignedByTheBuildPassesWithTheInstalledKeys) {
    if (!TeamKeyStore::installed().publicKey(BUILD_TEAM_ID))
        GTEST_SKIP() << "the build's key folder " << TeamKeyStore::installed().folder()
                     << " is not changeable by root alone in this checkout";
    // Runs the helper in place, not a copy, to use the signature the build gave it.
    RunningProgram running(SIGNED_HELPER);
    EXPECT_TRUE(CryptoUtils::validateCodeSign(running.pid(), BUILD_TEAM_ID));
    EXPECT_FALSE(CryptoUtils::validateCodeSign(running.pid(), "OTHERTEAM1"));
}

TEST_F(CodeSignTest, PinnedProcessIsCheckedThroughItsPidfd) {
    const auto program = signedCopy("helper", "team.pem", kTeam);
    RunningProgram running(program);
    // A pidfd stays bound to this one process, whereas a pid number can be reused after it ends.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, running.pid(), 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_TRUE(pinnedProcessIsSignedByTeam(pidfd, kTeam, TeamKeyStore(dir_ / "keys")));
    running.stop();
    // The descriptor is still open here, but its process has been reaped.
    EXPECT_FALSE(pinnedProcessIsSignedByTeam(pidfd, kTeam, TeamKeyStore(dir_ / "keys")));
    ::close(pidfd);
}

TEST_F(CodeSignTest, SignedFilesAreCheckedLikePrograms) {
    dir_.write("bundle.zip", "web ui");
    ASSERT_EQ(signExecutable(dir_ / "bundle.zip", kTeam, dir_ / "secret/team.pem"), "");
    const TeamKeyStore keys(dir_ / "keys");
    EXPECT_TRUE(fileIsSignedByTeam(dir_ / "bundle.zip", kTeam, keys));
    EXPECT_FALSE(fileIsSignedByTeam(dir_ / "bundle.zip", "OTHERTEAM1", keys));
    // The content changes while the signature made for the old content stays.
    dir_.write("bundle.zip", "web ui, changed");
    EXPECT_FALSE(fileIsSignedByTeam(dir_ / "bundle.zip", kTeam, keys));
}

TEST(CodeSignatureFormat, RejectsAnythingButTheFourLines) {
    // The lengths are those of a SHA-256 digest and an Ed25519 signature in hex: 32 and 64 bytes,
    // two digits each.
    const CodeSignature sig{kTeam, std::string(64, 'a'), std::string(128, 'b')};
    EXPECT_TRUE(CodeSignature::parse(sig.serialize()).has_value());
    EXPECT_FALSE(CodeSignature::parse(sig.serialize() + "extra\n").has_value());
    EXPECT_FALSE(CodeSignature::parse(sig.signedText()).has_value());
    CodeSignature bad = sig;
    // 'G' is the first letter past the hex digits, so the length is right and only the character
    // is wrong.
    bad.sha256Hex = std::string(64, 'G');
    EXPECT_FALSE(CodeSignature::parse(bad.serialize()).has_value());
}

}  // namespace
}  // namespace tessiva
