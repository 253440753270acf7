/*
 * Drives the page-to-host message handlers and their rate limiter through fakes: a hand-moved
 * clock, a queue that runs its tasks when drained, and recorders for alerts, links and page calls.
 * A test posts a ScriptMessage, then compares what the fakes recorded and which log lines were
 * captured. Time stands still unless a test moves its clock, so token counts and throttle windows
 * are exact wherever that clock is passed in. Handlers that alert through the queue need a drain
 * before the presenter is checked, which the post helpers do.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/webui/host/channels/SideChannels.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/host/policy/NavigationPolicy.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::webui {
namespace {

using testing::ManualSeconds;
using testing::RecordingPresenter;
using testing::FakeMainQueue;
using testing::FakeWebView;
using testing::RecordingOpener;
using Decision = TokenBucketLimiter::Decision;
using Dict = ScriptValue::Dictionary;

// Counts captured log texts, not occurrences: the comparison adds 0 or 1 for each text, so a text
// that holds the fragment twice still counts once.
size_t countLines(const tessiva::testing::ScopedLogCapture& log, std::string_view fragment) {
    size_t n = 0;
    for (const auto& text : log.texts()) n += text.find(fragment) != std::string::npos;
    return n;
}

// ---- Limiter ----

TEST(TokenBucketLimiterTest, BurstThenOneReportThenSilenceThenRefill) {
    ManualSeconds clock;
    TokenBucketLimiter limiter(60, 6, clock.source());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(limiter.acquire(), Decision::allowed) << i;
    EXPECT_EQ(limiter.acquire(), Decision::refusedWithReport);
    EXPECT_EQ(limiter.acquire(), Decision::refusedSilently);
    // At 6 tokens a second this brings back one token; the extra nanosecond keeps rounding from
    // leaving the sum just under 1, which acquire() would refuse.
    clock.value += 1.0 / 6 + 1e-9;  // a sixth of a second later
    EXPECT_EQ(limiter.acquire(), Decision::allowed);
    EXPECT_EQ(limiter.acquire(), Decision::refusedWithReport) << "a new run of refusals is reported again";
    // An hour would earn 21600 tokens, but the bucket holds 60, so the 61st call after it is
    // refused.
    clock.value += 3600;
    for (int i = 0; i < 60; ++i) ASSERT_EQ(limiter.acquire(), Decision::allowed);
    EXPECT_NE(limiter.acquire(), Decision::allowed) << "never more than the capacity";
}

TEST(TokenBucketLimiterTest, AClockGoingBackAddsNothing) {
    ManualSeconds clock;
    TokenBucketLimiter limiter(2, 2, clock.source());
    limiter.acquire();
    limiter.acquire();
    // The clock now reads 900 while the last refill stays at 1000, so the elapsed time is negative
    // and the empty bucket stays empty.
    clock.value -= 100;
    EXPECT_NE(limiter.acquire(), Decision::allowed);
    // The clock reads 1000.5. Elapsed time is counted from 1000, so 0.5 s at 2 tokens a second
    // gives exactly the one token needed.
    clock.value += 100.5;  // half a second after the bucket emptied
    EXPECT_EQ(limiter.acquire(), Decision::allowed);
}

TEST(TokenBucketLimiterTest, ConcurrentCallersNeverShareTheLastToken) {
    // With a refill rate of zero and a constant clock, the bucket can hand out its first 1000
    // tokens and no more, whatever the thread timing.
    TokenBucketLimiter limiter(1000, 0, [] { return 0.0; });
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads make 1600 attempts for 1000 tokens. A lost update in the limiter would
            // let the total differ from 1000; the counter is atomic so that the tally itself loses
            // nothing.
            for (int i = 0; i < 400; ++i) allowed += limiter.acquire() == Decision::allowed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(allowed.load(), 1000);
}

// ---- Runtime errors ----

class RuntimeErrorTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
    std::shared_ptr<FakeMainQueue> queue_ = std::make_shared<FakeMainQueue>();
    // Declared before the limiters and the handler because the lambda from source() points at this
    // object, and a limiter already reads it in its constructor.
    ManualSeconds clock_;
    // Kept as a member, unlike the non-fatal limiter passed after it, so a test can take a token
    // itself and see that the bucket was left alone.
    std::shared_ptr<TokenBucketLimiter> fatal_ = std::make_shared<TokenBucketLimiter>(60, 6, clock_.source());
    JsRuntimeErrorMessageHandler handler_{presenter_, queue_, fatal_,
                                          std::make_shared<TokenBucketLimiter>(60, 6, clock_.source()),
                                          clock_.source()};
    // Delivers one message and then drains the queue, so alerts the handler put there have reached
    // the presenter when this returns.
    void post(ScriptValue body, bool mainFrame = true) {
        handler_.didReceive(ScriptMessage("jsRuntimeError", std::move(body), mainFrame));
        queue_->drain();
    }
};

// Neither a message from a subframe nor a body that is plain text reaches the presenter; each
// leaves its own log line.
TEST_F(RuntimeErrorTest, BadPostsAreDroppedWithTheirLines) {
    tessiva::testing::ScopedLogCapture log;
    post(Dict{{"message", "x"}}, false);
    post(ScriptValue("just text"));
    EXPECT_TRUE(log.contains("jsRuntimeError: ignoring message from non-main frame"));
    EXPECT_TRUE(log.contains("jsRuntimeError: malformed body string"));
    EXPECT_TRUE(presenter_->calls.empty());
}

TEST_F(RuntimeErrorTest, FatalErrorsAreThrottledForThirtySeconds) {
    tessiva::testing::ScopedLogCapture log;
    // A stack that is not a string counts as absent, and a missing message is replaced by the
    // fixed text expected at the end of the test.
    post(Dict{{"stack", 5}});
    EXPECT_TRUE(log.contains("jsRuntimeError: kind=none stack present=no"));
    clock_.value += 10;
    post(Dict{{"message", "second"}});
    EXPECT_TRUE(log.contains("jsRuntimeError: alert throttled (recent alert)"));
    // The clock is now 31 s past the first alert but just 21 s past the throttled one. The third
    // alert still goes through, so a throttled post does not restart the thirty seconds.
    clock_.value += 21;
    post(Dict{{"message", "third"}, {"stack", "at f"}});
    EXPECT_EQ(presenter_->calls, (std::vector<std::string>{"js Unknown JS runtime error", "js third +stack"}));
}

TEST_F(RuntimeErrorTest, KindsAreDescribedWithoutPageText) {
    struct Case {
        std::optional<std::string> kind;
        std::string description;
    };
    // Kinds match with case, and an unknown one is logged by its length alone, so page text cannot
    // enter the line. The last case has 13 + 1 + 6 = 20 characters; 128 is still given exactly,
    // while 200 becomes "128+".
    for (const Case& c : {Case{std::nullopt, "none"}, Case{"csp-violation", "csp-violation"}, Case{"", "unknown(0)"},
                          Case{std::string(200, 'k'), "unknown(128+)"}, Case{std::string(128, 'k'), "unknown(128)"},
                          Case{"CSP-VIOLATION\nforged", "unknown(20)"}})
        EXPECT_EQ(JsRuntimeErrorMessageHandler::kindDescription(c.kind), c.description);
}

TEST_F(RuntimeErrorTest, NonFatalReportsHaveTheirOwnLimiter) {
    tessiva::testing::ScopedLogCapture log;
    // The clock stands still, so 60 posts use up the non-fatal bucket and the 61st is dropped
    // before its kind line is written.
    for (int i = 0; i < 61; ++i) post(Dict{{"kind", "csp-violation"}, {"message", "m"}});
    EXPECT_EQ(countLines(log, "jsRuntimeError: kind=csp-violation stack present=no"), 60u);
    EXPECT_EQ(countLines(log, "jsRuntimeError: non-fatal post rate limited — dropping"), 1u);
    // Shares the empty bucket with the csp-violation posts, so it is dropped too and the presenter
    // stays at 60 calls.
    post(Dict{{"kind", "rpc-error"}, {"message", "r"}});
    EXPECT_EQ(presenter_->calls.size(), 60u);
    EXPECT_EQ(fatal_->acquire(), Decision::allowed) << "the fatal limiter is untouched";
    // A kind outside the non-fatal ones takes the fatal path, which still has tokens. With no
    // message in the body, the presenter gets the fallback text.
    post(Dict{{"kind", "other"}});
    EXPECT_EQ(presenter_->calls.back(), "js Unknown JS runtime error");
}

// ---- RPC time-outs ----

TEST(RpcTimeoutTest, MonitorReportsOncePerRunOfThree) {
    auto presenter = std::make_shared<RecordingPresenter>();
    FakeMainQueue queue;
    RecurringRpcTimeoutMonitor monitor;
    // Time-outs four and five belong to the same run and add no second report; after reset() a new
    // run of three is enough for the next one.
    for (int i = 0; i < 5; ++i) monitor.recordTimeout(presenter, queue);
    queue.drain();
    EXPECT_EQ(presenter->calls.size(), 1u);
    monitor.reset();
    for (int i = 0; i < 3; ++i) monitor.recordTimeout(presenter, queue);
    queue.drain();
    EXPECT_EQ(presenter->calls.size(), 2u);
}

TEST(RpcTimeoutTest, AlertPostsAreCheckedRateLimitedAndThrottled) {
    auto presenter = std::make_shared<RecordingPresenter>();
    auto queue = std::make_shared<FakeMainQueue>();
    ManualSeconds clock;
    // The null limiter leaves the handler with a rate limit of its own, which the flood at the end
    // of the test runs into.
    RpcTimeoutAlertMessageHandler handler(presenter, queue, nullptr, clock.source());
    // Posts as a subframe, and valid counts still raise alerts: this handler does not ask for the
    // main frame, unlike the runtime error handler.
    auto post = [&](ScriptValue body) {
        handler.didReceive(ScriptMessage("rpcTimeoutAlert", std::move(body), false));
        queue->drain();
    };
    tessiva::testing::ScopedLogCapture log;
    // Refused are 0 and 101 as out of range, 2.5 as not whole, "3" as text, and a missing count.
    // 1e300 is a whole number that fits no integer type, so the range has to be checked before any
    // conversion.
    for (ScriptValue bad : {ScriptValue(Dict{{"count", 0}}), ScriptValue(Dict{{"count", 101}}),
                            ScriptValue(Dict{{"count", 2.5}}), ScriptValue(Dict{{"count", "3"}}), ScriptValue(Dict{}),
                            ScriptValue(Dict{{"count", 1e300}})})
        post(bad);
    EXPECT_EQ(countLines(log, "rpcTimeoutAlert: malformed count, body type dictionary"), 6u);
    // A whole number that arrives as a double is accepted and logged as an integer.
    post(Dict{{"count", 3.0}});
    EXPECT_TRUE(log.contains("rpcTimeoutAlert: count=3"));
    clock.value += 10;
    post(Dict{{"count", 4}});
    EXPECT_TRUE(log.contains("rpcTimeoutAlert: alert throttled (recent alert)"));
    // This is exactly 30 s after the first alert, and the alert goes through, so the throttle
    // window excludes its end.
    clock.value += 20;
    post(Dict{{"count", 5}});
    EXPECT_EQ(presenter->calls, (std::vector<std::string>{"timeout", "timeout"}));
    // Runs after the presenter check because these posts are there just to exhaust the limiter.
    for (int i = 0; i < 60; ++i) post(Dict{{"count", 1}});
    EXPECT_TRUE(log.contains("rpcTimeoutAlert: rate limited — dropping"));
}

// ---- Page log ----

TEST(JsLogTest, BodiesBecomeTaggedLines) {
    struct Line {
        JsLogLevel level;
        std::string tag, text;
    };
    std::vector<Line> lines;
    // The custom route collects the lines in place of the product log, so level, tag and text can
    // be compared before any escaping or formatting.
    JsLogMessageHandler handler("settings", nullptr,
                                [&](JsLogLevel l, const std::string& tag, const std::string& text) {
                                    lines.push_back({l, tag, text});
                                });
    struct Case {
        const char* name;
        ScriptValue body;
        JsLogLevel level;
        std::string tag, text;
    };
    // Levels match with case, so "WARN" falls back to info. A missing message becomes empty text,
    // numbers and booleans are turned into text, and a body that is not a dictionary is logged at
    // info. Text beyond 4096 characters is cut.
    const std::vector<Case> cases{
        {"warn", Dict{{"level", "warn"}, {"message", "slow"}}, JsLogLevel::warn, "[JS:settings] WARN", "slow"},
        {"capitals", Dict{{"level", "WARN"}, {"message", "x"}}, JsLogLevel::info, "[JS:settings] INFO", "x"},
        {"dbg", Dict{{"level", "dbg"}}, JsLogLevel::dbg, "[JS:settings] DBG", ""},
        {"number message", Dict{{"level", "error"}, {"message", 42}}, JsLogLevel::error, "[JS:settings] ERROR", "42"},
        {"bare string", ScriptValue("hello"), JsLogLevel::info, "[JS:settings] INFO", "hello"},
        {"other", ScriptValue(true), JsLogLevel::info, "[JS:settings] INFO", "true"},
        {"long", ScriptValue(std::string(10000, 'a')), JsLogLevel::info, "[JS:settings] INFO", std::string(4096, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case so that the size check below proves one line per post; that check
        // is an ASSERT because the next lines index into the vector.
        lines.clear();
        handler.didReceive(ScriptMessage("jsLog", c.body, false));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].tag, c.tag);
        EXPECT_EQ(lines[0].text, c.text);
    }
}

TEST(JsLogTest, TheProductRouteEscapesPageTextAndFloodsGiveOneWarning) {
    tessiva::testing::ScopedLogCapture log;
    ManualSeconds clock;
    JsLogMessageHandler handler("tray", std::make_shared<TokenBucketLimiter>(60, 6, clock.source()),
                                JsLogMessageHandler::productLogRoute());
    // The newline must come out as a backslash and an n, or the page could start a log line of its
    // own that looks like a host error.
    handler.didReceive(ScriptMessage("jsLog", Dict{{"level", "warn"}, {"message", "a\nERROR forged"}}, true));
    EXPECT_TRUE(log.contains("[JS:tray] WARN: a\\nERROR forged"));
    // The warning above took one of the 60 tokens, so 59 of these 69 posts are logged and ten are
    // refused; the first refusal gives the single warning.
    for (int i = 0; i < 69; ++i) handler.didReceive(ScriptMessage("jsLog", "x", true));
    EXPECT_EQ(countLines(log, "[JS:tray] INFO: x"), 59u);
    EXPECT_EQ(countLines(log, "jsLog: rate limited — dropping log posts"), 1u);
}

// ---- System actions ----

struct FakePasteboard final : PasteboardWriting, PasteboardReading {
    void writeText(const std::string& text) override { content = text; }
    std::optional<std::string> readText() override { return content; }
    std::optional<std::string> content;
};

class SystemActionsTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<FakePasteboard> board_ = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeWebView> webView_ = std::make_shared<FakeWebView>();
    ManualSeconds clock_;
    // The limiter holds two tokens and regains one every half second of the manual clock, so
    // clock_ has to be declared before this handler.
    SystemActionsMessageHandler handler_{std::make_shared<ExternalLinkGate>(opener_), board_, board_, webView_,
                                         std::make_shared<TokenBucketLimiter>(2, 2, clock_.source())};
    void post(const char* name, ScriptValue body, bool mainFrame = true) {
        handler_.didReceive(ScriptMessage(name, std::move(body), mainFrame));
    }
};

TEST_F(SystemActionsTest, WriteAndReadShareTheLimiter) {
    tessiva::testing::ScopedLogCapture log;
    // The write and the first read use the two tokens, so the read with id 8 is dropped without a
    // reply to the page.
    post("systemClipboard", "copied");
    post("systemClipboardRead", Dict{{"id", 7.0}});
    post("systemClipboardRead", Dict{{"id", 8}});
    ASSERT_EQ(webView_->calls.size(), 1u);
    EXPECT_EQ(webView_->calls[0].integer("id"), 7);
    EXPECT_EQ(webView_->calls[0].text("text"), "copied");
    EXPECT_TRUE(log.contains("systemClipboardRead: read rate limited — dropping"));
    // Half a second at 2 tokens a second gives one token back, enough for the read with id 9.
    clock_.value += 0.5;
    post("systemClipboardRead", Dict{{"id", 9}});
    EXPECT_EQ(webView_->calls.size(), 2u);
}

TEST_F(SystemActionsTest, BadBodiesAndOversizedTextsAreRefused) {
    tessiva::testing::ScopedLogCapture log;
    // Twice the limit: the text is refused whole and the clipboard stays untouched, rather than
    // receiving a shortened copy.
    post("systemClipboard", std::string(2 * 1048576, 'x'));
    EXPECT_TRUE(log.contains("systemClipboard: payload too large (2097152 bytes) — rejected"));
    EXPECT_FALSE(board_->content);
    post("systemClipboard", std::string(1048576, 'x'));
    EXPECT_EQ(board_->content->size(), 1048576u) << "exactly 1 MiB passes";
    post("systemClipboard", 5);
    EXPECT_TRUE(log.contains("systemClipboard: bad body, got integer"));
    // An id must be a whole number, so both the text "7" and 7.5 are refused. With the integer
    // body before them that makes three bad bodies on a still clock and a bucket of two; each gets
    // its own line, so bodies are checked before the limiter can drop them.
    post("systemClipboardRead", Dict{{"id", "7"}});
    post("systemClipboardRead", Dict{{"id", 7.5}});
    EXPECT_EQ(countLines(log, "systemClipboardRead: bad body, got dictionary"), 2u);
    post("systemClipboard", "x", false);
    EXPECT_TRUE(log.contains("Ignoring system action from non-main frame: systemClipboard"));
    // The unknown name is escaped in the log just like page text.
    post("bogus\nname", "x");
    EXPECT_TRUE(log.contains("Unknown WKScriptMessage name: bogus\\nname"));
    EXPECT_TRUE(webView_->calls.empty());
}

TEST_F(SystemActionsTest, AnEmptyClipboardAnswersEmptyTextAndAFailedReplyIsLogged) {
    tessiva::testing::ScopedLogCapture log;
    // Nothing was written, so the pasteboard returns no value; the page still gets a reply, with
    // empty text, and is not left waiting for its id.
    post("systemClipboardRead", Dict{{"id", 1}});
    ASSERT_EQ(webView_->calls.size(), 1u);
    EXPECT_EQ(webView_->calls[0].text("text"), "");
    // The fake keeps the completion for the test to call, which here stands for a page that threw
    // while taking the reply.
    webView_->calls[0].completion(JavaScriptError{"boom"});
    EXPECT_TRUE(log.contains("systemClipboardRead: reply failed domain="));
}

TEST_F(SystemActionsTest, ReadsWithoutAWebViewAreRefused) {
    tessiva::testing::ScopedLogCapture log;
    // The fifth argument is a null limiter; the fourth, the null evaluator, is what makes the read
    // end in a log line, since there is no page to answer.
    SystemActionsMessageHandler handler(std::make_shared<ExternalLinkGate>(opener_), board_, board_, nullptr, nullptr);
    handler.didReceive(ScriptMessage("systemClipboardRead", Dict{{"id", 1}}, true));
    EXPECT_TRUE(log.contains("systemClipboardRead: no web view evaluator configured"));
}

TEST_F(SystemActionsTest, LinksGoThroughTheGate) {
    tessiva::testing::ScopedLogCapture log;
    // Of the three posts just this one is both text and from the main frame, so it alone reaches
    // the opener.
    post("openLinkInBrowser", "https://example.org/a");
    post("openLinkInBrowser", 3);
    post("openLinkInBrowser", "https://example.org/b", false);
    EXPECT_EQ(opener_->opened, (std::vector<std::string>{"https://example.org/a"}));
    EXPECT_TRUE(log.contains("External link rejected: body is not a string, got type integer"));
    EXPECT_TRUE(log.contains("Ignoring system action from non-main frame: openLinkInBrowser"));
}

}  // namespace
}  // namespace tessiva::webui
