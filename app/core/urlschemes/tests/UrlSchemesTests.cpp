/*
 * Runs the URL commands against fakes that write into one shared list, so a case can compare calls
 * to different services, and their order, in a single check. The processor gets a local io_context
 * as its main executor, and the test drains it before looking at the results, because
 * subscriptions are queued there. Further tests cover how offered addresses are matched, how
 * internal URLs are built and the stored theme numbers.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <thread>

#include "app/core/urlschemes/InternalURL.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/storage/settings/Theme.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// The fakes hold a reference to this list, so it must be declared before them and outlive the
// processor.
struct Recorder {
    std::vector<std::string> actions;
};

struct FakeLifecycle final : AppLifecycleService {
    Recorder& r;
    explicit FakeLifecycle(Recorder& rec) : r(rec) {}
    void restart() override { r.actions.push_back("restart"); }
    void quit() override { r.actions.push_back("quit"); }
};

struct FakeWindows final : WebViewAppsController {
    Recorder& r;
    explicit FakeWindows(Recorder& rec) : r(rec) {}
    void showSettings() override { r.actions.push_back("settings"); }
    void showOnboarding() override { r.actions.push_back("onboarding"); }
};

struct FakeBus final : EventBus {
    Recorder& r;
    explicit FakeBus(Recorder& rec) : r(rec) {}
    // The cast throws std::bad_any_cast for a payload that is not a std::string, so the table also
    // pins the payload type.
    void post(AppEvent event, std::optional<std::any> payload) override {
        std::string text = "post " + std::string(rawValue(event));
        if (payload) text += " " + std::any_cast<std::string>(*payload);
        r.actions.push_back(text);
    }
};

// One row: the URLs go in as a single call, and actions must match the recorded list exactly,
// order included.
struct Case {
    std::vector<std::string> urls;
    bool firstRun;
    std::vector<std::string> actions;
    std::string logLine;  // a fragment that must be logged, empty for none
};

class UrlSchemesTest : public ::testing::TestWithParam<Case> {};

TEST_P(UrlSchemesTest, RunsTheCommandTable) {
    const Case& c = GetParam();
    // Installed before the processor runs, so that its log lines are caught from the first one on.
    testing::ScopedLogCapture capture;
    testing::TempDir dir;
    auto settings = std::make_shared<UserSettings>(
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path()));
    settings->setFirstRun(c.firstRun);
    Recorder recorder;
    asio::io_context main;
    auto offered = std::make_shared<OfferedSubscriptions>();
    // The dependencies are filled in by position, so this list must follow the member order of the
    // struct.
    UrlSchemesProcessorImpl processor({std::make_shared<FakeLifecycle>(recorder), std::make_shared<FakeWindows>(recorder),
                                       settings, std::make_shared<FakeBus>(recorder), offered, main.get_executor()});
    processor.processUrl(c.urls);
    // run() returns when no work is left, so a case that queued nothing passes straight through.
    main.run();  // the subscription requests queued on the main executor
    EXPECT_EQ(recorder.actions, c.actions);
    // Every address handed to the page is noted as a web page's, and only those.
    const std::string posted = "post customFilterSubscriptionUrlReceived ";
    // Each address is expected to be noted exactly when the row lists its post action. For a row
    // that posts none of them, such as restart, all four must be unknown; the file address is in
    // no row's actions, so it must be unknown throughout.
    for (const auto& url : {"https://example.org/list.txt?a=1&b", "https://example.org/x.txt", "HTTP://example.org/x.txt",
                            "file:///home/u/.ssh/id_rsa"}) {
        const bool handedOver = std::find(c.actions.begin(), c.actions.end(), posted + url) != c.actions.end();
        EXPECT_EQ(offered->contains(url), handedOver) << url;
    }
    // Checked after the queue has run, since the refusal and missing-parameter lines are logged by
    // the queued request.
    if (!c.logLine.empty()) {
        EXPECT_TRUE(capture.contains(c.logLine)) << c.logLine;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UrlSchemesTest,
    ::testing::Values(
        Case{{"bktessivaInternal:open_settings?page=safari_protection"}, false,
             {"settings", "post SettingsPageRequested safari_protection"}, "Open settings received by deep link."},
        Case{{"bktessivaInternal:open_settings"}, false, {"settings"}, ""},
        Case{{"bktessivaInternal:open_settings?page=safari_protection"}, true, {"onboarding"}, ""},
        Case{{"bktessivaInternal://open_settings?page=general"}, false,
             {"settings", "post SettingsPageRequested general"}, ""},
        Case{{"bktessivaInternal:subscribe_filter"}, false, {},
             "Missing required parameter 'url' in subscribe filter deep link."},
        Case{{"bktessivaInternal:subscribe_filter?url"}, false, {},
             "Missing required parameter 'url' in subscribe filter deep link."},
        Case{{"bktessivaInternal:subscribe_filter?url=https%3A%2F%2Fexample.org%2Flist.txt%3Fa%3D1%26b"}, false,
             {"settings", "post customFilterSubscriptionUrlReceived https://example.org/list.txt?a=1&b"},
             "Subscribe filter settings received by deep link."},
        Case{{"bktessivaInternal:subscribe_filter?url=https://example.org/x.txt"}, true, {"onboarding"}, ""},
        Case{{"bktessivaInternal:subscribe_filter?url=HTTP://example.org/x.txt"}, false,
             {"settings", "post customFilterSubscriptionUrlReceived HTTP://example.org/x.txt"}, ""},
        // A web page's link never makes the application read a local file.
        Case{{"bktessivaInternal:subscribe_filter?url=file:///home/u/.ssh/id_rsa"}, false, {},
             "Subscribe filter deep link refused: only an http or https list can be subscribed to: "
             "file:///home/u/.ssh/id_rsa"},
        Case{{"bktessivaInternal:subscribe_filter?url=%2Fetc%2Fpasswd"}, false, {},
             "Subscribe filter deep link refused: only an http or https list can be subscribed to: /etc/passwd"},
        Case{{"bktessivaInternal:subscribe_filter?url=ftp%3A%2F%2Fexample.org%2Fx.txt"}, true, {},
             "Subscribe filter deep link refused: "},
        Case{{"bktessivaInternal:restart"}, false, {"restart"}, "Restart app received by deep link."},
        Case{{"bktessivaInternal:Restart"}, false, {}, "Unknown deep link url: "},
        Case{{"https://example.org/page"}, false, {}, "Unknown scheme in "},
        Case{{"not a url", "bktessivaInternal:restart"}, false, {"restart"}, "Invalid url: not a url"},
        Case{{"bktessivaInternal:open_settings?page=%zz"}, false, {}, "Invalid url: "}));

// The page trims its field before it sends the address back: an address a page offered
// with white space around it is still known as the page's.
TEST(OfferedSubscriptionsTest, KnowsAnOfferedAddressAsThePageSendsItBack) {
    OfferedSubscriptions offered;
    // The white space includes multi-byte UTF-8 characters, so trimming ASCII blanks would not be
    // enough.
    offered.add("\xC2\xA0 http://127.0.0.1:8080/list.txt\xE2\x80\xA8\xEF\xBB\xBF\t");
    // The address sent back is trimmed as well: a plain copy and copies with other white space
    // around them all match.
    for (const std::string sent : {"http://127.0.0.1:8080/list.txt", " http://127.0.0.1:8080/list.txt\n",
                                   "\xE3\x80\x80http://127.0.0.1:8080/list.txt"})
        EXPECT_TRUE(offered.contains(sent)) << sent;
    // After trimming, the whole text has to match: one added "?" already makes it a different
    // address.
    for (const std::string edited : {"http://127.0.0.1:8080/list.txt?", "http://127.0.0.1:8080/other.txt",
                                     "http://127.0.0.1:8080/list.txt\xE2\x80\x8B"})  // U+200B is no white space
        EXPECT_FALSE(offered.contains(edited)) << edited;
}

TEST(InternalURLTest, BuildsTheCommandForm) {
    EXPECT_EQ(InternalURL::make("restart"), "bktessivaInternal:restart");
    EXPECT_EQ(InternalURL::make("open_settings", {{"page", "safari_protection"}}),
              "bktessivaInternal:open_settings?page=safari_protection");
    // The "&" inside the list address must be escaped: left as it is, "y=2" would become a query
    // item of its own and the value would end at "x=1".
    const std::string url = InternalURL::make("subscribe_filter", {{"url", "https://a.org/l?x=1&y=2"}});
    const auto parsed = UrlComponents::parse(url);
    // An assertion, because the result is dereferenced below.
    ASSERT_TRUE(parsed);
    // The built form has no "//", so the command lands in the path and not in the host.
    EXPECT_EQ(parsed->path, "subscribe_filter");
    EXPECT_EQ(parsed->firstQueryValue("url"), "https://a.org/l?x=1&y=2");
}

TEST(ThemeTest, RawValues) {
    // A number outside the known themes gives nothing instead of an invalid Theme.
    EXPECT_FALSE(themeFromRaw(3));
    // The number matters beyond this enum: the application delegate casts the stored theme option
    // straight to Theme.
    EXPECT_EQ(static_cast<int>(Theme::dark), 2);
}

}  // namespace
}  // namespace tessiva::app
