/*
 * Tests the refusal log, the link gate, the navigation policy and the path rules through their
 * public functions. Links that pass are collected by a recording opener and log lines by a scoped
 * capture, so a case can check both the result and the reason given for it. The path tests work on
 * real folders and a real symbolic link in a temporary directory, because canonicalPath() asks the
 * file system.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>

#include "app/webui/host/policy/InterfaceRequestDenier.h"
#include "app/webui/host/policy/NavigationPolicy.h"
#include "app/webui/host/policy/PathGrants.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::webui {
namespace {

using testing::RecordingOpener;


TEST(ExternalLinkGateTest, OnlyWebAndMailLinksWithAHostOpen) {
    struct Case {
        std::string link;
        bool opens;
        // An empty line means that the log is not checked for this case, not that nothing was
        // logged.
        std::string line;
    };
    // The upper-case HTTPS link opens because the scheme is lowered before the comparison, while
    // FTP shows that the log keeps the written case. The last two links fail in parse(), before
    // their scheme is looked at: one has no scheme, the other has a space in its host.
    const std::vector<Case> cases{
        {"https://example.org/x", true, ""},
        {"HTTPS://example.org/", true, ""},
        {"mailto:someone@example.org", true, ""},
        {"https:///nohost", false, "External link rejected: URL without a host"},
        {"file:///etc/passwd", false, "External link rejected: disallowed scheme file"},
        {"javascript:alert(1)", false, "External link rejected: disallowed scheme javascript"},
        {"FTP://example.org/", false, "External link rejected: disallowed scheme FTP"},
        {"/relative/path", false, "External link rejected: unparseable value"},
        {"https://exa mple.org/", false, "External link rejected: unparseable value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A new opener and capture for each case keep the count at zero or one and stop a line
        // from an earlier case from satisfying a later check.
        auto opener = std::make_shared<RecordingOpener>();
        tessiva::testing::ScopedLogCapture log;
        ExternalLinkGate(opener).open(c.link);
        EXPECT_EQ(opener->opened.size(), c.opens ? 1u : 0u);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << (log.texts().empty() ? "" : log.texts().back());
        }
    }
    tessiva::testing::ScopedLogCapture log;
    ScriptValue number(3.5);
    // Takes the overload for script values, which must refuse a number before any URL parsing.
    ExternalLinkGate(std::make_shared<RecordingOpener>()).open(&number);
    EXPECT_TRUE(log.contains("External link rejected: body is not a string, got type double"));
}

TEST(NavigationPolicyTest, OnlyTheEntryPageLoadsAndWebLinksGoToTheBrowser) {
    auto opener = std::make_shared<RecordingOpener>();
    // One policy and one opener serve the whole table, so the check after the loop proves that the
    // single https case was handed over and no other.
    NavigationPolicy policy("tessiva-webui://app/settings.html", std::make_shared<ExternalLinkGate>(opener));
    using D = NavigationPolicy::Decision;
    struct Case {
        std::optional<std::string> url;
        D decision;
        std::string line;
    };
    // In the second case "/./js/../settings.html" folds to "/settings.html" and the scheme and
    // host are lowered, which makes it equal to the entry. The third differs by its fragment alone
    // and is cancelled.
    const std::vector<Case> cases{
        {"tessiva-webui://app/settings.html", D::allow, ""},
        {"TESSIVA-WEBUI://APP/./js/../settings.html", D::allow, ""},
        {"tessiva-webui://app/settings.html#top", D::cancel,
         "Navigation cancelled: non-web destination scheme tessiva-webui"},
        {"tessiva-webui://app/tray.html", D::cancel, "Navigation cancelled: non-web destination scheme tessiva-webui"},
        {"file:///etc/passwd", D::cancel, "Navigation cancelled: non-web destination scheme file"},
        {"about:blank", D::cancel, "Navigation cancelled: non-web destination scheme about"},
        {std::nullopt, D::cancel, "Navigation cancelled: nil destination"},
        {"https://example.org/page", D::cancel, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("nil"));
        tessiva::testing::ScopedLogCapture log;
        EXPECT_EQ(policy.decide(c.url), c.decision);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.org/page"}));
    tessiva::testing::ScopedLogCapture log;
    // With hand-off turned off the decision is the same, but the opener must still hold just the
    // one link from the table.
    EXPECT_EQ(policy.decide("https://example.org/frame", false), D::cancel);
    EXPECT_EQ(opener->opened.size(), 1u) << "a frame's load opens nothing";
    EXPECT_TRUE(log.contains("Navigation cancelled: web destination not opened by the user"));
}

TEST(InterfaceRequestDenierTest, EveryRefusalIsLogged) {
    tessiva::testing::ScopedLogCapture log;
    // Built with its default logger, so the texts travel through LoggerInterfaceRequestDenialLog
    // to the captured application log.
    InterfaceRequestDenier denier;
    using R = InterfaceRequestDenier::Request;
    for (R r : {R::createWebView, R::alert, R::confirm, R::prompt, R::fileChooser, R::mediaCapture}) denier.refuse(r);
    for (const char* text : {"Refused window.create", "Refused alert", "Refused confirm", "Refused prompt",
                             "Refused file picker (open panel)", "Refused media capture request"})
        EXPECT_TRUE(log.contains(text)) << text;
}

// Sets up two sibling folders: "home", which serves as the only root, and "outside", which the
// link "escape" inside the root points to.
class PathGrantTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "docs");
        std::filesystem::create_directories(outside_ / "secret");
        std::filesystem::create_symlink(outside_, root_ / "escape");
    }
    bool confined(const std::string& path, PathAccess access = PathAccess::read) const {
        return isPathConfined(path, grants_, {root_.string()}, access);
    }
    // Must be declared before root_ and outside_, whose initializers read its path; members are
    // initialized in order of declaration.
    tessiva::testing::TempDir dir_;
    // The temporary directory is made canonical first, so that expected paths still match
    // canonicalPath() where the directory itself is reached through a link.
    std::filesystem::path root_ = std::filesystem::canonical(dir_.path()) / "home";
    std::filesystem::path outside_ = std::filesystem::canonical(dir_.path()) / "outside";
    // A store of its own for each test, instead of shared(), keeps grants from carrying over
    // between tests.
    PathGrantStore grants_;
};

TEST_F(PathGrantTest, ReadsStayUnderTheRootsCanonically) {
    struct Case {
        std::string path;
        bool confined;
    };
    // The fourth path climbs from "docs" past the root and folds to the sibling "outside/secret".
    // The one made by adding "x/file" to the root has the root as a text prefix but names another
    // folder, which the slash in the prefix test tells apart.
    const std::vector<Case> cases{
        {root_.string(), true},
        {(root_ / "docs" / "rules.txt").string(), true},
        {(root_ / "docs" / "new" / "later.txt").string(), true},  // not there yet
        {(root_ / "docs" / ".." / ".." / "outside" / "secret").string(), false},
        {(root_ / "escape" / "secret").string(), false},  // a link under the root leads out
        {root_.string() + "x/file", false},
        {"docs/rules.txt", false},
        {"", false},
        {(root_ / "bad\xff").string(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(confined(c.path), c.confined) << c.path;
}

TEST_F(PathGrantTest, WritesNeedAGrant) {
    // Lies under the root and could be read, yet writing is refused because roots do not count for
    // writes.
    const auto rc = (root_ / ".bashrc").string();
    EXPECT_FALSE(confined(rc, PathAccess::write));
    const auto picked = (outside_ / "secret" / "export.txt").string();
    // Before the grant even a read fails, as the path is outside the root. Afterwards the spelling
    // with "." is accepted too, since both reduce to the same canonical text; the file itself need
    // not exist.
    EXPECT_FALSE(confined(picked));
    grants_.grant(picked);
    EXPECT_TRUE(confined(picked, PathAccess::write));
    EXPECT_TRUE(confined((outside_ / "secret" / "." / "export.txt").string(), PathAccess::write));
}

TEST_F(PathGrantTest, TheStoreKeepsThe32NewestWithoutDuplicates) {
    // The 33 grants are f0 to f32, one more than the capacity, so f0 drops off the back and leaves
    // f32 first and f1 last.
    for (int i = 0; i < 33; ++i) grants_.grant((root_ / ("f" + std::to_string(i))).string());
    auto granted = grants_.granted();
    ASSERT_EQ(granted.size(), 32u);
    EXPECT_EQ(granted.front(), (root_ / "f32").string());
    EXPECT_EQ(granted.back(), (root_ / "f1").string());
    // f5 is still stored at this point, so granting it again moves it to the front and the size
    // stays at 32.
    grants_.grant((root_ / "f5").string());
    granted = grants_.granted();
    EXPECT_EQ(granted.size(), 32u);
    EXPECT_EQ(granted.front(), (root_ / "f5").string());
    EXPECT_EQ(std::count(granted.begin(), granted.end(), (root_ / "f5").string()), 1);
}

TEST(PathFunctionsTest, LocalPathAndRoots) {
    EXPECT_EQ(localPath("file:///home/u/a%20b.txt"), "/home/u/a b.txt");
    EXPECT_EQ(localPath("/home/u/plain.txt"), "/home/u/plain.txt");
    EXPECT_EQ(localPath("https://example.org/x"), std::nullopt);
    EXPECT_EQ(localPath("file://localhost/home/u/l.txt"), "/home/u/l.txt");
    // Another host's file is not this machine's file of that path, and a file URL that
    // names no path is no path at all.
    EXPECT_EQ(localPath("file://otherhost/etc/passwd"), std::nullopt);
    // Without a group identifier the shared container is not asked for, which leaves the home
    // folder alone.
    EXPECT_EQ(allowedPathRoots(std::nullopt), (std::vector<std::string>{g_get_home_dir()}));
}

}  // namespace
}  // namespace tessiva::webui
