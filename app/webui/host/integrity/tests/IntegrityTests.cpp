/*
 * Exercises sealing and verifying on real files in a temporary folder, with key pairs made on the
 * spot. The fixture writes a small web UI and seals it; the tests then alter the folder, the seal
 * or the key and check the result and, in places, the log line. A separate test feeds seal texts
 * straight to the parser, without files or keys.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>

#include "app/webui/host/integrity/WebUIIntegrityVerifier.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "shared/files/PrivateFiles.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::webui {
namespace {

std::shared_ptr<EVP_PKEY> newKey() { return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free}; }

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Truncates an existing file but leaves its mode as it was, and would write through a link.
    std::ofstream(path, std::ios::binary) << text;
}

// A small sealed web UI folder: two pages and a script in a subfolder.
class IntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Folder and seal both end up below "share", so removing that one directory clears a whole
        // case.
        folder_ = dir_.path() / "share" / "WebUI";
        write(folder_ / "settings.html", "<html>settings</html>");
        write(folder_ / "tray.html", "<html>tray</html>");
        write(folder_ / "js" / "rpc.js", "window.x = 1;");
        reseal(key_);
    }
    void reseal(const std::shared_ptr<EVP_PKEY>& key, const std::string& team = "TEAM1") {
        auto outcome = sealFolder(folder_, team, key.get());
        ASSERT_TRUE(outcome.manifest) << outcome.error;
        // writeFileAtomically gives a false value on success, hence ASSERT_FALSE.
        ASSERT_FALSE(files::writeFileAtomically(WebUIIntegrityVerifier::sealPathFor(folder_),
                                                outcome.manifest->serialize(), 0644));
    }
    WebUIIntegrityVerifier verifier(const std::shared_ptr<EVP_PKEY>& key) const {
        // Requires TEAM1 whatever team the folder was sealed for, which lets a test create a
        // mismatch through reseal alone.
        return WebUIIntegrityVerifier(folder_, TeamRequirement{"TEAM1", key});
    }

    tessiva::testing::TempDir dir_;
    std::filesystem::path folder_;
    // Made once per test, so calling SetUp again reseals with the same key.
    std::shared_ptr<EVP_PKEY> key_ = newKey();
};

TEST_F(IntegrityTest, AnIntactSealedFolderPassesEveryTime) {
    tessiva::testing::ScopedLogCapture log;
    auto v = verifier(key_);
    EXPECT_TRUE(v.verifyWebUIBundle());
    // The second call shows that a check uses up no state of the verifier.
    EXPECT_TRUE(v.verifyWebUIBundle());
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(IntegrityTest, EachKindOfChangeFailsWithItsOwnLine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        IntegrityStatus status;
    };
    // Each change is built to trip one check alone. The changed byte keeps the length of rpc.js,
    // so only its hash differs.
    const std::vector<Case> cases{
        {"changed byte", [](auto& f) { write(f / "js" / "rpc.js", "window.x = 2;"); }, IntegrityStatus::fileModified},
        {"added file", [](auto& f) { write(f / "extra.html", "<script>evil()</script>"); }, IntegrityStatus::fileAdded},
        {"removed file", [](auto& f) { std::filesystem::remove(f / "tray.html"); }, IntegrityStatus::fileMissing},
        {"file swapped for a link",
         [](auto& f) {
             // The target has the same content as the removed page, so following the link would
             // find a matching hash; the case fails only because the entry is a link.
             write(f.parent_path() / "outside.html", "<html>tray</html>");
             std::filesystem::remove(f / "tray.html");
             std::filesystem::create_symlink(f.parent_path() / "outside.html", f / "tray.html");
         },
         IntegrityStatus::notRegularFile},
        {"mode changed", [](auto& f) { ::chmod((f / "tray.html").c_str(), 0777); }, IntegrityStatus::modeChanged},
        {"seal missing", [](auto& f) { std::filesystem::remove(WebUIIntegrityVerifier::sealPathFor(f)); },
         IntegrityStatus::manifestUnreadable},
        {"seal edited",
         [](auto& f) {
             auto seal = WebUIIntegrityVerifier::sealPathFor(f);
             std::ifstream in(seal);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             // Nine characters replace nine, and "trax.html" still sorts after "settings.html".
             // The edited seal therefore parses, and it is the signature that fails.
             text.replace(text.find("tray.html"), 9, "trax.html");
             write(seal, text);
         },
         IntegrityStatus::badSignature},
        {"seal garbage", [](auto& f) { write(WebUIIntegrityVerifier::sealPathFor(f), "garbage\n"); },
         IntegrityStatus::manifestMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once; for the first case this just writes the same
        // files and seal again.
        SetUp();  // a fresh, sealed folder
        c.change(folder_);
        tessiva::testing::ScopedLogCapture log;
        EXPECT_FALSE(verifier(key_).verifyWebUIBundle());
        // The number and the text are both pinned; the first case expects "status=9 message=a
        // sealed file was modified".
        const std::string line = "WebUI integrity check failed: status=" + std::to_string(static_cast<int>(c.status)) +
                                 " message=" + integrityStatusText(c.status);
        EXPECT_TRUE(log.contains(line)) << line;
        // Needed between cases: an added file, a link or a 0777 mode left behind would end up in
        // the next case's seal.
        std::filesystem::remove_all(dir_.path() / "share");
    }
}

TEST_F(IntegrityTest, ASealByAnotherKeyOrTeamFails) {
    // The team is still TEAM1, so the seal passes the team comparison and fails on its signature.
    reseal(newKey());
    EXPECT_FALSE(verifier(key_).verifyWebUIBundle());
    // Now the key is right and the team is wrong. The team is compared before the signature, so
    // status 3, unknownTeam, is logged.
    reseal(key_, "OTHERTEAM");
    tessiva::testing::ScopedLogCapture log;
    EXPECT_FALSE(verifier(key_).verifyWebUIBundle());
    EXPECT_TRUE(log.contains("status=3 message="));
    // With no requirement there is no key to check against, and the result must be false, not a
    // pass.
    EXPECT_FALSE(WebUIIntegrityVerifier(folder_, std::nullopt).verifyWebUIBundle());
}

TEST_F(IntegrityTest, SealingRefusesALinkInTheFolder) {
    // The target is a regular file, so sealing would succeed if the walk followed links. The error
    // must name the entry, which it carries as a path relative to the folder.
    std::filesystem::create_symlink("/etc/passwd", folder_ / "passwd");
    auto outcome = sealFolder(folder_, "TEAM1", key_.get());
    EXPECT_FALSE(outcome.manifest);
    EXPECT_NE(outcome.error.find("passwd"), std::string::npos);
}

TEST(WebUIManifestTest, ParseRefusesMalformedSeals) {
    // Has the 64 characters parse asks for; nothing is hashed in this test.
    const std::string sha(64, 'a');
    // parse does not verify signatures, so "00" is enough for a well-formed seal.
    const std::string good = "tessiva-webui-manifest 1\nteam T\nfile 644 " + sha + " a.html\nsignature 00\n";
    ASSERT_TRUE(WebUIManifest::parse(good));
    // Parsing and writing must give back the identical text, because the signature is checked over
    // the rewritten form.
    EXPECT_EQ(WebUIManifest::parse(good)->serialize(), good);
    // The cases without a remark are a different header version, a team identifier that
    // isValidTeamId refuses, and two entries in descending order.
    for (const std::string& bad : std::vector<std::string>{
             std::string("tessiva-webui-manifest 2\nteam T\nsignature 00\n"),
             "tessiva-webui-manifest 1\nteam ../x\nsignature 00\n",
             "tessiva-webui-manifest 1\nteam T\nfile 644 " + sha + " a.html\n",                       // unsigned
             "tessiva-webui-manifest 1\nteam T\nfile 644 " + sha + " /etc/a\nsignature 00\n",         // absolute
             "tessiva-webui-manifest 1\nteam T\nfile 9 " + sha + " a\nsignature 00\n",                // mode
             "tessiva-webui-manifest 1\nteam T\nfile 644 abc a\nsignature 00\n",                      // hash
             "tessiva-webui-manifest 1\nteam T\nfile 644 " + sha + " b\nfile 644 " + sha + " a\nsignature 00\n",
             "tessiva-webui-manifest 1\nteam T\nsignature 00\nfile 644 " + sha + " a\n",              // after signature
         }) {
        EXPECT_FALSE(WebUIManifest::parse(bad)) << bad;
    }
}

// No folder or seal is given, so true shows that nothing is looked at.
TEST(WebUIIntegrityVerifierTest, NoOpVerifierPassesAnything) { EXPECT_TRUE(NoOpWebUIIntegrityVerifier().verifyWebUIBundle()); }

}  // namespace
}  // namespace tessiva::webui
