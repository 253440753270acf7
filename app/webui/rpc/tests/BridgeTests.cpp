/*
 * Drives a bridge through fakes: a script message goes in through didReceive, a recording handler
 * receives the request and holds its reply callback, and the fake web view collects the calls made
 * back to the page. The main queue and the clock move when a test tells them to, so work posted
 * from another thread waits for drain and a time-out waits for advance followed by drain. The
 * tests cover which requests are refused and how, the size limits, what is logged, the replies,
 * and the pushes to the page with their buffering and time-outs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app/webui/rpc/Base64.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui {
namespace {

using testing::BridgeLogCapture;
using testing::FakeMainQueue;
using testing::FakeWebView;
using Dict = ScriptValue::Dictionary;

// Records each request and keeps its reply callback.
class RecordingHandler final : public WKWebViewServiceHandler {
public:
    // The method and the bytes arrive as views, so they are copied into strings that a test can
    // still read after handleRequest has returned. The reply is kept instead of called, which lets
    // a test answer later, twice, from another thread or not at all.
    struct Request {
        std::string method, bytes;
        ReplyBytes reply;
    };
    void handleRequest(std::string_view method, std::string_view bytes, ReplyBytes reply) override {
        requests.push_back({std::string(method), std::string(bytes), std::move(reply)});
    }
    std::vector<Request> requests;
};

// Three services are registered, and InternalService alone is narrowed to a subset. A new bridge
// already treats the page as ready, so a test that wants buffering has to call markPageNotReady
// first.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge->registerService(theme, "ThemeService");
        bridge->registerService(filters, "FiltersService");
        bridge->registerService(internal, "InternalService");
        // Of InternalService, the subset lets OpenSettingsWindow through. The refusal table relies
        // on this to have OpenUserRulesWindow answered as restricted.
        bridge->setRestrictedMethods({"OpenSettingsWindow"}, "InternalService");
        // Drops whatever registration wrote, so tests that compare the complete log start from an
        // empty one.
        log.clear();
    }

    // The defaults are the main frame and the name rpc, the pair the bridge accepts; tests of
    // dropped messages pass something else.
    void send(Dict body, bool mainFrame = true, std::string name = "rpc") {
        bridge->didReceive(ScriptMessage(std::move(name), ScriptValue(std::move(body)), mainFrame));
    }
    // The values are ScriptValues, so a test can put a number, text or binary where another type
    // belongs. Bytes left out here become empty text, which is a valid empty request and not a
    // missing key.
    static Dict request(ScriptValue id, ScriptValue method, ScriptValue bytes = ScriptValue(std::string())) {
        return {{"id", std::move(id)}, {"method", std::move(method)}, {"bytes", std::move(bytes)}};
    }
    // Compares whole lines, so a line with extra text before or after the expected one does not
    // count.
    bool logged(const std::string& line) const {
        for (const auto& text : log.texts())
            if (text == line) return true;
        return false;
    }

    // Declared first, so the capture is in place before the bridge is built and is destroyed after
    // it.
    BridgeLogCapture log;
    std::shared_ptr<FakeWebView> webView = std::make_shared<FakeWebView>();
    std::shared_ptr<FakeMainQueue> mainQueue = std::make_shared<FakeMainQueue>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // Members are initialised in the order of declaration, so webView, mainQueue and clock must
    // stay above this line; moved below it, they would be passed to make before they exist.
    std::shared_ptr<WKWebViewBridge> bridge = WKWebViewBridge::make(webView, mainQueue, clock);
    std::shared_ptr<RecordingHandler> theme = std::make_shared<RecordingHandler>();
    std::shared_ptr<RecordingHandler> filters = std::make_shared<RecordingHandler>();
    std::shared_ptr<RecordingHandler> internal = std::make_shared<RecordingHandler>();
};

// The handler gets the part after the dot, without the service name. The reply bytes 08 01 reach
// the page as Base64: the bits 000010 000000 000100 give C, A, E, and one = pads the group.
TEST_F(BridgeTest, AcceptedRequestReachesItsHandlerAndIsResolvedWithItsId) {
    send(request(7, "ThemeService.GetEffectiveTheme"));
    ASSERT_EQ(theme->requests.size(), 1u);
    EXPECT_EQ(theme->requests[0].method, "GetEffectiveTheme");
    EXPECT_EQ(theme->requests[0].bytes, "");
    theme->requests[0].reply(std::string("\x08\x01", 2));
    ASSERT_EQ(webView->calls.size(), 1u);
    EXPECT_EQ(webView->calls[0].body, "window.__resolveRpc(id, bytes)");
    EXPECT_EQ(webView->calls[0].integer("id"), 7);
    EXPECT_EQ(webView->calls[0].text("bytes"), "CAE=");
}

// The rows show which check wins when several would fail. The id comes first, because without a
// usable one there is nothing to address a reject to. Size comes before the type of the method: a
// numeric method with 4,194,305 bytes is oversized, not malformed. The declared list comes before
// the subset: ReportAnIssue is not in the subset either, yet it is answered as undeclared.
TEST_F(BridgeTest, RefusalsFollowTheOrderOfTheChecks) {
    // The prefix has 15 characters, and 15 + 4985 = 5000. Cut to 4096, the name still has its dot
    // and 4081 of the x characters, so it is split normally and ends as undeclared.
    const std::string longMethod = "FiltersService." + std::string(4985, 'x');  // 5000 characters
    // The dot stands at index 4100, past the 4096 characters that are kept, so the shortened name
    // has no dot and counts as malformed.
    const std::string dotTooLate = std::string(4100, 'x') + ".A";
    struct Case {
        std::string name;
        Dict body;
        std::string reason;   // empty: no answer at all
        std::string message;  // the reject's message
        std::string logLine;  // one line that must be written
    };
    // An id is usable when it is a whole number that fits in int64_t: 7.5, NaN, infinity, text and
    // 2^63, one above the largest value, get no answer. When the method is not text, the reject
    // carries <malformed> in place of the name. The rows about bytes show that a line break or a
    // character outside the Base64 alphabet is refused and not skipped.
    const Case cases[] = {
        {"no dot", request(7, "FiltersService"), "malformed", "FiltersService",
         "WKWebViewBridge: rpc id=7 method=\"FiltersService\" reason=malformed failed"},
        {"empty method part", request(7, "FiltersService."), "undeclared", "FiltersService.",
         "WKWebViewBridge: rejected undeclared method \"\" on service \"FiltersService\""},
        {"empty service part", request(7, ".GetAbout"), "no-service", ".GetAbout",
         "WKWebViewBridge: no service registered for \"\""},
        {"unregistered service", request(7, "AppInfoService.GetAbout"), "no-service", "AppInfoService.GetAbout",
         "WKWebViewBridge: no service registered for \"AppInfoService\""},
        {"case differs", request(7, "InternalService.ReportAnIssue"), "undeclared", "InternalService.ReportAnIssue",
         "WKWebViewBridge: rejected undeclared method \"ReportAnIssue\" on service \"InternalService\""},
        {"outside the subset", request(7, "InternalService.OpenUserRulesWindow"), "restricted",
         "InternalService.OpenUserRulesWindow",
         "WKWebViewBridge: rejected \"OpenUserRulesWindow\" on \"InternalService\" — outside this module's subset"},
        {"5000-character method", request(7, longMethod), "undeclared", longMethod.substr(0, 4096), ""},
        {"dot after the cut", request(7, dotTooLate), "malformed", dotTooLate.substr(0, 4096), ""},
        {"bytes missing", Dict{{"id", 7}, {"method", "ThemeService.GetEffectiveTheme"}}, "malformed",
         "ThemeService.GetEffectiveTheme",
         "WKWebViewBridge: malformed RPC keys=[id,method] idType=integer methodType=string bytesType=nil bytesDesc=-"},
        {"bytes a number", request(7, "ThemeService.GetEffectiveTheme", 3.0), "malformed", "ThemeService.GetEffectiveTheme", ""},
        {"bytes with a line break", request(7, "ThemeService.GetEffectiveTheme", "CAE=\n"), "malformed",
         "ThemeService.GetEffectiveTheme", ""},
        {"bytes outside the alphabet", request(7, "ThemeService.GetEffectiveTheme", "CA-="), "malformed",
         "ThemeService.GetEffectiveTheme", ""},
        {"method a number", request(7, 12.0), "malformed", "<malformed>", ""},
        {"method a number, bytes too large", request(7, 12.0, ScriptValue::Binary{std::string(4'194'305, 'a')}),
         "oversized", "<malformed>", ""},
        {"id 7.5", request(7.5, "ThemeService.GetEffectiveTheme"), "", "",
         "WKWebViewBridge: malformed RPC keys=[bytes,id,method] idType=double methodType=string bytesType=string bytesDesc="},
        {"id text", request("7", "ThemeService.GetEffectiveTheme"), "", "", ""},
        {"id missing", Dict{{"method", "ThemeService.GetEffectiveTheme"}, {"bytes", ""}}, "", "", ""},
        {"id NaN", request(std::nan(""), "ThemeService.GetEffectiveTheme"), "", "", ""},
        {"id infinite", request(std::numeric_limits<double>::infinity(), "ThemeService.GetEffectiveTheme"), "", "", ""},
        {"id 2^63", request(0x1p63, "ThemeService.GetEffectiveTheme"), "", "", ""},
        {"malformed with keys sorted", Dict{{"zzz", true}, {"method", 12.0}, {"id", "7"}}, "", "",
         "WKWebViewBridge: malformed RPC keys=[id,method,zzz] idType=string methodType=double bytesType=nil bytesDesc=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One bridge serves the whole table, so calls and log lines of the previous row must go
        // before the next is sent.
        webView->calls.clear();
        log.clear();
        send(c.body);
        if (c.reason.empty()) {
            EXPECT_TRUE(webView->calls.empty());
        } else {
            ASSERT_EQ(webView->calls.size(), 1u);
            EXPECT_EQ(webView->calls[0].body, "window.__rejectRpc(id, message, reason)");
            EXPECT_EQ(webView->calls[0].integer("id"), 7);
            EXPECT_EQ(webView->calls[0].text("message"), c.message);
            EXPECT_EQ(webView->calls[0].text("reason"), c.reason);
        }
        // An empty logLine means that the row makes no claim about the log, not that nothing was
        // written.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logged(c.logLine)) << ::testing::PrintToString(log.texts());
        }
    }
    // The handlers' records are not cleared between rows, so these checks cover the whole table at
    // once.
    EXPECT_TRUE(theme->requests.empty());
    EXPECT_TRUE(filters->requests.empty());
    EXPECT_TRUE(internal->requests.empty());
}

// The first two bodies are well-formed requests with id 7, yet they get no reject: the frame and
// the message name are judged without answering the page. Comparing the full list of lines also
// shows that nothing else was logged.
TEST_F(BridgeTest, MessagesOutsideTheProtocolAreDroppedWithALine) {
    struct Case {
        bool mainFrame;
        std::string name;
        ScriptValue body;
        std::string logLine;
    };
    const Case cases[] = {
        {false, "rpc", ScriptValue(request(7, "ThemeService.GetEffectiveTheme")),
         "WKWebViewBridge: ignoring rpc from non-main frame"},
        {true, "jsLog", ScriptValue(request(7, "ThemeService.GetEffectiveTheme")),
         "WKWebViewBridge: non-rpc message name=jsLog"},
        {true, "rpc", ScriptValue("hello"), "WKWebViewBridge: body not a dict, type=string"},
        {true, "rpc", ScriptValue(ScriptValue::Array{}), "WKWebViewBridge: body not a dict, type=array"},
    };
    for (const auto& c : cases) {
        log.clear();
        bridge->didReceive(ScriptMessage(c.name, c.body, c.mainFrame));
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.logLine});
    }
    EXPECT_TRUE(webView->calls.empty());
    EXPECT_TRUE(theme->requests.empty());
}

// Sends a method without a dot, so the id comes back at once in the reject and no handler has to
// reply. The lowest int64_t, -2^63, is exact as a double and is accepted, while +2^63 in the
// refusal table is just out of range.
TEST_F(BridgeTest, WholeDoublesWithinRangeAreIds) {
    const std::pair<double, int64_t> cases[] = {{7.0, 7}, {-0x1p63, std::numeric_limits<int64_t>::min()}, {0x1p62, int64_t(1) << 62}};
    for (const auto& [id, expected] : cases) {
        webView->calls.clear();
        send(request(id, "FiltersService"));
        ASSERT_EQ(webView->calls.size(), 1u);
        EXPECT_EQ(webView->calls[0].integer("id"), expected);
    }
}

// Two limits apply: one on the length of the text before decoding, one on the decoded or binary
// size of 4,194,304 bytes. Values exactly at a limit are accepted.
TEST_F(BridgeTest, SizeLimitsOfTheRequestBytes) {
    const std::string fourMiB(4'194'304, '\x5a');
    const std::string fourMiBText = base64Encode(fourMiB);
    // Base64 turns each started group of 3 bytes into 4 characters: 4,194,304 bytes make 1,398,102
    // groups, and those make 5,592,408 characters. This is the longest text the bridge will
    // decode.
    ASSERT_EQ(fourMiBText.size(), 5'592'408u);
    struct Case {
        std::string name;
        ScriptValue bytes;
        std::string outcome;  // "accepted" or the reject reason
    };
    // The text of exclamation marks is not Base64 and would be malformed if it were decoded;
    // oversized shows that its length was judged first. The text of 5,592,408 A characters has no
    // padding, so it passes the length check but decodes to 1,398,102 × 3 = 4,194,306 bytes, two
    // over the limit.
    const Case cases[] = {
        {"text of 5,592,408 decoding to 4 MiB", ScriptValue(fourMiBText), "accepted"},
        {"text of 5,592,409 is not decoded", ScriptValue(std::string(5'592'409, '!')), "oversized"},
        {"text of 5,592,408 decoding past 4 MiB", ScriptValue(std::string(5'592'408, 'A')), "oversized"},
        {"binary of 4,194,304", ScriptValue(ScriptValue::Binary{fourMiB}), "accepted"},
        {"binary of 4,194,305", ScriptValue(ScriptValue::Binary{fourMiB + "x"}), "oversized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webView->calls.clear();
        theme->requests.clear();
        send(request(9, "ThemeService.GetEffectiveTheme", c.bytes));
        if (c.outcome == "accepted") {
            ASSERT_EQ(theme->requests.size(), 1u);
            EXPECT_EQ(theme->requests[0].bytes, fourMiB);
            // The handler has not replied, so an accepted request leaves the page without a call
            // at this point.
            EXPECT_TRUE(webView->calls.empty());
        } else {
            EXPECT_TRUE(theme->requests.empty());
            ASSERT_EQ(webView->calls.size(), 1u);
            EXPECT_EQ(webView->calls[0].text("reason"), c.outcome);
        }
    }
}

TEST_F(BridgeTest, PageTextCannotForgeLogLines) {
    send(request(7, "Nope\r\nWKWebViewBridge: forged\x1b[31m.Get"));
    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    }
    EXPECT_TRUE(logged("WKWebViewBridge: no service registered for \"Nope\\r\\nWKWebViewBridge: forged\\u{1B}[31m\""))
        << ::testing::PrintToString(log.texts());
    // The page gets its own text back unchanged.
    ASSERT_EQ(webView->calls.size(), 1u);
    EXPECT_EQ(webView->calls[0].text("message"), "Nope\r\nWKWebViewBridge: forged\x1b[31m.Get");
}

// An empty subset still restricts and lets nothing through. It differs from never setting one, as
// ThemeService accepts this same request when setRestrictedMethods was not called for it.
TEST_F(BridgeTest, EmptySubsetRefusesEvenDeclaredMethods) {
    bridge->setRestrictedMethods({}, "ThemeService");
    send(request(7, "ThemeService.GetEffectiveTheme"));
    ASSERT_EQ(webView->calls.size(), 1u);
    EXPECT_EQ(webView->calls[0].text("reason"), "restricted");
    EXPECT_TRUE(theme->requests.empty());
}

TEST_F(BridgeTest, ServiceWithoutAllowlistRowAcceptsAnyMethod) {
    auto custom = std::make_shared<RecordingHandler>();
    bridge->registerService(custom, "TrayCallbackService");
    EXPECT_TRUE(logged("register: \"TrayCallbackService\" has no schema allowlist entry — schema-level method "
                       "restriction is skipped for it"));
    send(request(3, "TrayCallbackService.Anything.at.all"));
    ASSERT_EQ(custom->requests.size(), 1u);
    EXPECT_EQ(custom->requests[0].method, "Anything.at.all");
}

// A reply callback may be called more than once, and each call resolves the same id again. From
// another thread the call is posted to the main queue, and drain returns 1 for the one job it ran;
// on the test's own thread it is made at once, with no drain between.
TEST_F(BridgeTest, EveryReplyResolvesAndRepliesFromOtherThreadsResolveOnTheMainQueue) {
    send(request(11, "ThemeService.GetEffectiveTheme"));
    ASSERT_EQ(theme->requests.size(), 1u);
    auto reply = theme->requests[0].reply;
    // Joining right away makes the order certain: the reply has been posted before the next line
    // looks at the calls.
    std::thread([reply] { reply(std::string("\x08\x01", 2)); }).join();
    EXPECT_TRUE(webView->calls.empty()) << "not made off the main thread";
    EXPECT_EQ(mainQueue->drain(), 1u);
    reply(std::string());
    ASSERT_EQ(webView->calls.size(), 2u);
    EXPECT_EQ(webView->calls[0].integer("id"), 11);
    EXPECT_EQ(webView->calls[0].text("bytes"), "CAE=");
    EXPECT_EQ(webView->calls[1].integer("id"), 11);
    EXPECT_EQ(webView->calls[1].text("bytes"), "");
}

// Covers both ways a reply can come too late: one is already waiting in the queue when the bridge
// goes, the other is made afterwards.
TEST_F(BridgeTest, ReplyAfterTheBridgeIsGoneDoesNothing) {
    send(request(11, "ThemeService.GetEffectiveTheme"));
    auto reply = theme->requests[0].reply;
    std::thread([reply] { reply(std::string()); }).join();
    // Must stand between the threaded reply and the drain; after the drain, the queued reply would
    // have reached a living bridge.
    bridge.reset();
    mainQueue->drain();
    reply(std::string());
    EXPECT_TRUE(webView->calls.empty());
}

// The fake keeps the completion of each call, so the test can play the page's error. The log names
// the script that failed, here the reject itself.
TEST_F(BridgeTest, FailedPageCallIsLogged) {
    send(request(7, "FiltersService"));
    ASSERT_EQ(webView->calls.size(), 1u);
    webView->calls[0].completion(JavaScriptError{"ReferenceError: __rejectRpc"});
    EXPECT_TRUE(logged("WKWebViewBridge: invoke failed body=\"window.__rejectRpc(id, message, reason)\" "
                       "error=ReferenceError: __rejectRpc"));
}

// While the page is not ready, pushes are held back, and markPageReady sends them in the order
// they came. The push from another thread needs no drain to take its place, so it enters the
// buffer on the calling thread. A second markPageReady finds the buffer empty and writes no line.
TEST_F(BridgeTest, PushesWaitForThePageAndFlushInOrder) {
    bridge->markPageNotReady();
    bridge->push("", "A.One");
    bridge->push(std::string("\x08\x01", 2), "A.Two");
    std::thread([this] { bridge->push("", "A.Three"); }).join();
    EXPECT_TRUE(webView->calls.empty());
    bridge->markPageReady();
    ASSERT_EQ(webView->calls.size(), 3u);
    const char* order[] = {"A.One", "A.Two", "A.Three"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(webView->calls[i].body, "window.__dispatchCallback(method, bytes)");
        EXPECT_EQ(webView->calls[i].text("method"), order[i]);
    }
    EXPECT_EQ(webView->calls[1].text("bytes"), "CAE=");
    EXPECT_EQ(log.texts(), std::vector<std::string>{"WKWebViewBridge.markPageReady: flushing 3 buffered push(es)"});
    bridge->markPageReady();
    EXPECT_EQ(log.texts().size(), 1u) << "nothing left to flush";
}

// With the page ready there is no buffering, but the call into the web view still waits for the
// main queue.
TEST_F(BridgeTest, PushFromAnotherThreadIsMadeOnTheMainQueue) {
    std::thread([this] { bridge->push("", "A.One"); }).join();
    EXPECT_TRUE(webView->calls.empty());
    mainQueue->drain();
    ASSERT_EQ(webView->calls.size(), 1u);
}

// The limit is 30 seconds: at 29,999 ms nothing has happened, and one more millisecond reaches it.
TEST_F(BridgeTest, UnansweredPushTimesOutOnceAndALateCompletionIsIgnored) {
    std::vector<std::pair<std::string, double>> timeouts;
    int successes = 0;
    bridge->setOnJavaScriptTimeout([&](const std::string& method, double elapsed) { timeouts.emplace_back(method, elapsed); });
    bridge->setOnJavaScriptSuccess([&] { ++successes; });
    bridge->push("", "TrayCallbackService.OnTrayPageRequested");
    ASSERT_EQ(webView->calls.size(), 1u);
    clock->advance(std::chrono::milliseconds(29'999));
    mainQueue->drain();
    EXPECT_TRUE(timeouts.empty());
    // Advancing the clock only posts the time-out; the callback and the log line come with the
    // drain below.
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(timeouts.empty()) << "the time-out path runs on the main queue";
    mainQueue->drain();
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].first, "TrayCallbackService.OnTrayPageRequested");
    EXPECT_DOUBLE_EQ(timeouts[0].second, 30.0);
    EXPECT_TRUE(logged("WKWebView invoke timed out: method=\"TrayCallbackService.OnTrayPageRequested\" elapsed=30.000s"));
    // Cleared so that a line written by the late completion would show up in the check at the end.
    log.clear();
    webView->calls[0].completion(ScriptValue());
    EXPECT_EQ(successes, 0);
    EXPECT_TRUE(log.texts().empty());
}

// Success here means that the page answered in time. A completion with an error counts as well,
// which is why two successes are expected, though the error is logged.
TEST_F(BridgeTest, CompletedPushReportsSuccessAndNoTimeout) {
    int timeouts = 0, successes = 0;
    bridge->setOnJavaScriptTimeout([&](const std::string&, double) { ++timeouts; });
    bridge->setOnJavaScriptSuccess([&] { ++successes; });
    bridge->push("", "A.Ok");
    bridge->push("", "A.Failing");
    webView->calls[0].completion(ScriptValue());
    webView->calls[1].completion(JavaScriptError{"TypeError: x"});
    EXPECT_EQ(successes, 2);
    EXPECT_TRUE(logged("WKWebView invoke completed with error method=\"A.Failing\" error=TypeError: x"));
    // Goes one second past the limit, so a time-out that the completions had not called off would
    // fire now.
    clock->advance(std::chrono::seconds(31));
    mainQueue->drain();
    EXPECT_EQ(timeouts, 0);
}

// The log line does not depend on the bridge, but the callback set on it does: after reset the
// time-out is still written and the counter stays at 0.
TEST_F(BridgeTest, TimeoutAfterTheBridgeIsGoneStillLogs) {
    int timeouts = 0;
    bridge->setOnJavaScriptTimeout([&](const std::string&, double) { ++timeouts; });
    bridge->push("", "A.Gone");
    bridge.reset();
    clock->advance(std::chrono::seconds(30));
    mainQueue->drain();
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(logged("WKWebView invoke timed out: method=\"A.Gone\" elapsed=30.000s"));
}

}  // namespace
}  // namespace tessiva::webui
