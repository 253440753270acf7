/*
 * Follows an internal URL from the desktop to the running program: a desktop entry is registered,
 * looked up again as a command line, and its URLs are handed to the instance that holds the claim.
 * Folders are passed in explicitly and lie in temporary directories, so the desktop settings of
 * the user running the tests stay out of it. The instance tests play both sides in one process: a
 * claim comes first, then serve with a callback, then the hand-over.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/urlhandler/SingleInstance.h"
#include "platform/urlhandler/UrlHandlerLookup.h"
#include "platform/urlhandler/UrlHandlerRegistration.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

// A missing file reads as empty text, so a comparison fails instead of throwing.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UrlHandlerRegistrationTest, EntryQuotesTheExecutable) {
    const std::string plain = urlHandlerDesktopEntry("/opt/tessiva/bin/tessiva");
    // The path is quoted even when it has nothing odd in it, while %u stays outside the quotes,
    // where it still counts as a field code.
    EXPECT_NE(plain.find("Exec=\"/opt/tessiva/bin/tessiva\" %u\n"), std::string::npos);
    EXPECT_NE(plain.find("MimeType=x-scheme-handler/bktessivainternal;\n"), std::string::npos);
    // Two layers of escaping meet here. In the file, `$` and `"` each follow two backslashes:
    // reading the value as a string halves them to one, and undoing the quotes removes that one.
    // The percent sign is doubled so that %d is not taken for a field code.
    const std::string odd = urlHandlerDesktopEntry("/opt/a $b\"c%d/tessiva");
    EXPECT_NE(odd.find("Exec=\"/opt/a \\\\$b\\\\\"c%%d/tessiva\" %u"), std::string::npos) << odd;
}

TEST(UrlHandlerRegistrationTest, RegistersTheDefaultHandlerKeepingOtherLines) {
    testing::TempDir dir;
    const auto data = dir.path() / "data";
    const auto config = dir.path() / "config";
    std::filesystem::create_directories(config);
    {
        // The inner block closes the stream, so the list is on disk before the registration reads
        // it.
        std::ofstream list(config / "mimeapps.list");
        list << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                "x-scheme-handler/bktessivainternal=old.desktop\nx-scheme-handler/http=browser.desktop\n";
    }
    // The old handler's line has to be replaced where it stands, with the other section and the
    // http line unchanged byte for byte.
    ASSERT_FALSE(registerUrlHandler("/opt/tessiva/bin/tessiva", data, config));
    EXPECT_EQ(read(data / "applications" / "tessiva-internal-url.desktop"),
              urlHandlerDesktopEntry("/opt/tessiva/bin/tessiva"));
    EXPECT_EQ(read(config / "mimeapps.list"),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/bktessivainternal=tessiva-internal-url.desktop\n"
              "x-scheme-handler/http=browser.desktop\n");
    // A fresh configuration gets the section.
    const auto fresh = dir.path() / "fresh";
    // The folder `fresh` does not exist yet, so the registration has to create it as well as the
    // list.
    ASSERT_FALSE(registerUrlHandler("/opt/tessiva/bin/tessiva", data, fresh));
    EXPECT_EQ(read(fresh / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/bktessivainternal=tessiva-internal-url.desktop\n");
}

TEST(UrlHandlerLookupTest, ExecLinesSplitByTheDesktopEntryRules) {
    struct Case {
        std::string exec;
        std::optional<std::vector<std::string>> words;
    };
    // String escapes are undone before the line is split. That is why `\s` parts two words outside
    // quotes but stays a space inside them: `a\sb "c\sd"` gives a, b and "c d". An open quote or a
    // blank line gives no value, not an empty list.
    const std::vector<Case> cases = {
        {"tessiva %u", std::vector<std::string>{"tessiva", "%u"}},
        {"\"/opt/my app/tessiva\" --flag  %U", std::vector<std::string>{"/opt/my app/tessiva", "--flag", "%U"}},
        {"\"/a \\\\$b\\\\\"c\" %u", std::vector<std::string>{"/a $b\"c", "%u"}},
        {"a\\sb \"c\\sd\"", std::vector<std::string>{"a", "b", "c d"}},
        {"\"/unterminated %u", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(splitExecLine(c.exec), c.words) << c.exec;
}

TEST(UrlHandlerLookupTest, TheRegisteredEntryOpensTheUrlAsOneArgument) {
    testing::TempDir dir;
    // In both lists the user's folder stands before the system's, and the lookups below depend on
    // that order.
    const DesktopFolders folders{{dir.path() / "config", dir.path() / "sysconfig"},
                                 {dir.path() / "data", dir.path() / "sysdata"}};
    // The URL carries percent sequences such as %3A, which must reach the program untouched and
    // not be read as field codes.
    const std::string url = "bktessivaInternal:subscribe_filter?url=https%3A%2F%2Fx.org%2Fa%20b";
    EXPECT_EQ(urlHandlerCommand(kInternalSchemeMimeType, url, folders), std::nullopt);  // nothing registered

    // An odd path survives the entry's quoting, and the URL stays one argument.
    const std::string odd = (dir.path() / "bin dir/a $b\"c%d").string();
    ASSERT_FALSE(registerUrlHandler(odd, dir.path() / "data", dir.path() / "config"));
    EXPECT_EQ(urlHandlerCommand(kInternalSchemeMimeType, url, folders), (std::vector<std::string>{odd, url}));

    // The user's own list wins over the system's; an id that names a path is never followed.
    std::filesystem::create_directories(dir.path() / "sysconfig");
    std::ofstream(dir.path() / "sysconfig" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/bktessivainternal=../../evil.desktop;\n";
    EXPECT_EQ(urlHandlerCommand(kInternalSchemeMimeType, url, folders), (std::vector<std::string>{odd, url}));
    // Without the user's list the lookup falls to the system's, so the refusal of its id now shows
    // in the result.
    std::filesystem::remove(dir.path() / "config" / "mimeapps.list");
    EXPECT_EQ(urlHandlerCommand(kInternalSchemeMimeType, url, folders), std::nullopt);

    // An entry without a field code gets the URL appended; its fixed arguments stay.
    std::filesystem::create_directories(dir.path() / "sysdata" / "applications");
    std::ofstream(dir.path() / "sysconfig" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/bktessivainternal=other.desktop\n";
    // The doubled percent sign stands for one literal sign, so the argument comes out as
    // --debug=100%.
    std::ofstream(dir.path() / "sysdata" / "applications" / "other.desktop")
        << "[Desktop Entry]\nType=Application\nExec=/usr/bin/env --debug=100%%\n";
    EXPECT_EQ(urlHandlerCommand(kInternalSchemeMimeType, url, folders),
              (std::vector<std::string>{"/usr/bin/env", "--debug=100%", url}));
}

// Keeps what the serve callback delivers, one batch for each call, so that one hand-over of two
// URLs can be told from two hand-overs. The lock lets the callback come from another thread than
// the test's.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> batches;
    void add(std::vector<std::string> urls) {
        std::lock_guard guard(mutex);
        batches.push_back(std::move(urls));
        changed.notify_all();
    }
};

TEST(SingleInstanceTest, OneClaimAndHandOverToIt) {
    testing::TempDir dir;
    Inbox inbox;
    auto instance = SingleInstance::claim(dir.path(), "probe");
    ASSERT_TRUE(instance);
    // The claim is exclusive even within one process, for as long as `instance` lives.
    EXPECT_FALSE(SingleInstance::claim(dir.path(), "probe"));
    // The callback borrows `inbox`, which is declared before `instance` and so is destroyed after
    // it.
    instance->serve([&](std::vector<std::string> urls) { inbox.add(std::move(urls)); });
    EXPECT_TRUE(SingleInstance::handOver(dir.path(), "probe", {"bktessivaInternal:restart", "x:y"}));
    // Read without waiting: the test counts on the callback having run by the time handOver
    // returns true.
    ASSERT_EQ(inbox.batches.size(), 1u);
    EXPECT_EQ(inbox.batches[0], (std::vector<std::string>{"bktessivaInternal:restart", "x:y"}));
    // Too much is refused whole.
    EXPECT_FALSE(SingleInstance::handOver(dir.path(), "probe", {std::string(SingleInstance::kMaxHandOverBytes, 'a')}));
    EXPECT_EQ(inbox.batches.size(), 1u);
    // Giving up the object releases the claim; while it was held, the same call was refused above.
    instance.reset();
    // Released: the next start claims again, over the socket left by nobody.
    EXPECT_TRUE(SingleInstance::claim(dir.path(), "probe"));
}

// A churn of refused connections is logged as bursts: the first refusal of a burst at
// once, the others as one count when the burst has ended, never a line each.
TEST(SingleInstanceTest, PeersOfAnotherUserAreNotHeard) {
    testing::TempDir dir;
    tessiva::testing::ScopedLogCapture logs{LogLevel::warning};
    Inbox inbox;
    // The instance expects another user than the one the test runs as.
    auto instance = SingleInstance::claim(dir.path(), "probe", ::geteuid() + 1);
    ASSERT_TRUE(instance);
    instance->serve([&](std::vector<std::string> urls) { inbox.add(std::move(urls)); });
    constexpr size_t kChurn = 200;
    // Each refusal is logged or counted before its connection closes.
    const auto tally = [&] {
        // Counts the matching log lines and, apart from them, the refusals these lines stand for,
        // since one line may report many.
        size_t lines = 0, refusals = 0;
        for (const auto& text : logs.handler().texts()) {
            const std::string refused = "Refused a URL hand-over from another user";
            const auto at = text.find(refused);
            if (at == std::string::npos) continue;
            ++lines;
            const auto rest = text.substr(at + refused.size());
            // Text that begins with " (" after the message carries a number: " (57 more times"
            // adds 57, because stoul stops at the first character that is no digit. A line without
            // it adds 1.
            refusals += rest.rfind(" (", 0) == 0 ? std::stoul(rest.substr(2)) : 1;
        }
        return std::pair{lines, refusals};
    };
    for (size_t i = 0; i < kChurn; ++i) EXPECT_FALSE(SingleInstance::handOver(dir.path(), "probe", {"x:y"}));
    // With 200 attempts this allows at most 19 lines, even while a burst may still be open.
    ASSERT_LT(tally().first, kChurn / 10);
    // The summary is written when a burst ends, which can be later than the last refused
    // connection, so the test has to wait for it.
    logs.waitFor("more times in that burst)");
    // The instance ends before the last look at inbox and log, which must then account for exactly
    // 200 refusals, as lines or within counts.
    instance.reset();
    EXPECT_TRUE(inbox.batches.empty());
    const auto [lines, refusals] = tally();
    EXPECT_EQ(refusals, kChurn);
    EXPECT_LT(lines, kChurn / 10);
}

TEST(SingleInstanceTest, NoInstanceMeansNoHandOver) {
    testing::TempDir dir;
    // With no claim in this new folder the sender must get a plain false, which tells it that
    // nobody took the URL.
    EXPECT_FALSE(SingleInstance::handOver(dir.path(), "absent", {"bktessivaInternal:restart"}));
}

}  // namespace
}  // namespace tessiva::platform
