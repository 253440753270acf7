/*
 * Tests the service stubs between raw bytes and typed methods: a stub finds the method by name,
 * decodes the request, calls the implementation and encodes its reply. On failure it logs a line
 * and answers with empty bytes, so the caller still gets a reply. Most tests call a stub directly,
 * and the last one goes through a bridge to the fake web view.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/webui/rpc/MessageCodec.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui {
namespace {

using testing::BridgeLogCapture;

// Replies with answer at once or, when answerAtOnce is false, keeps the callback in pending for
// the test to call.
class TestAppInfo final : public ui::AppInfoService {
public:
    void getAbout(const ui::EmptyValue&, ReplyCallback<ui::AppInfo> reply) override {
        ++calls;
        if (answerAtOnce) reply(answer);
        else pending = std::move(reply);
    }
    ui::AppInfo answer;
    bool answerAtOnce = true;
    ReplyCallback<ui::AppInfo> pending;
    int calls = 0;
};

// Stores the decoded requests, so tests can see what the stub made of the bytes. With replyTwice
// set, one telemetry request is answered two times.
class TestConsent final : public ui::ConsentService {
public:
    void updateAllowTelemetry(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override {
        telemetry.push_back(request);
        reply(ui::EmptyValue());
        if (replyTwice) reply(ui::EmptyValue());
    }
    void updateConsent(const ui::UserConsent& request, ReplyCallback<ui::EmptyValue> reply) override {
        consents.push_back(request);
        reply(ui::EmptyValue());
    }
    std::vector<ui::BoolValue> telemetry;
    std::vector<ui::UserConsent> consents;
    bool replyTwice = false;
};

// Calls the stub directly and collects its replies.
std::vector<std::string> call(WKWebViewServiceHandler& stub, std::string_view method, std::string_view bytes) {
    // Shared with the reply callback, so a reply made after this function has returned would still
    // have a list to write to. The caller gets a copy holding the replies made so far.
    auto replies = std::make_shared<std::vector<std::string>>();
    stub.handleRequest(method, bytes, [replies](std::string reply) { replies->push_back(std::move(reply)); });
    return *replies;
}

TEST(Stubs, ServiceNameIsTheSchemaName) {
    EXPECT_EQ(TestAppInfo().serviceName(), "AppInfoService");
    EXPECT_EQ(TestConsent().serviceName(), "ConsentService");
    EXPECT_EQ(WebViewBridge().serviceName(), "");
}

TEST(Stubs, FailuresAnswerEmptyBytesWithOneLine) {
    BridgeLogCapture log;
    TestConsent consent;
    TestAppInfo info;
    struct Case {
        std::string name;
        WKWebViewServiceHandler* stub;
        std::string method, bytes, logPrefix;
    };
    // Method names are case-sensitive, so getAbout is unknown. 0a 05 announces five bytes for
    // field 1, but one follows. 0f is field 1 with wire type 7, which protobuf does not define.
    const Case cases[] = {
        {"unknown method", &info, "getAbout", "", "AppInfoService.handleRequest: unknown method \"getAbout\""},
        {"truncated request", &consent, "UpdateConsent", std::string("\x0a\x05\x01", 3),
         "ConsentService.UpdateConsent: failed to deserialize request: "},
        {"wire type 7", &info, "GetAbout", "\x0f", "AppInfoService.GetAbout: failed to deserialize request: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(call(*c.stub, c.method, c.bytes), std::vector<std::string>{""});
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, 3);
        EXPECT_EQ(log.lines()[0].text.rfind(c.logPrefix, 0), 0u) << log.lines()[0].text;
    }
    EXPECT_TRUE(consent.consents.empty());
    EXPECT_EQ(info.calls, 0) << "the implementation is not called after a failed decode";
}

// Empty bytes are a valid request with default values. The last request, 08 01 18 02, sets field 1
// to true and adds an unknown field 3 with the value 2, so its value reads true but it is not
// equal to a plain true.
TEST(Stubs, RequestsDecodeFromEmptyAndOddBytes) {
    TestConsent consent;
    EXPECT_EQ(call(consent, "UpdateAllowTelemetry", ""), std::vector<std::string>{""});
    EXPECT_EQ(call(consent, "UpdateConsent", ""), std::vector<std::string>{""});
    // Field 1 of BoolValue arriving length-delimited: kept as unknown, value stays false.
    EXPECT_EQ(call(consent, "UpdateAllowTelemetry", std::string("\x0a\x00", 2)), std::vector<std::string>{""});
    // An unknown field number is kept and makes the request differ.
    EXPECT_EQ(call(consent, "UpdateAllowTelemetry", std::string("\x08\x01\x18\x02", 4)), std::vector<std::string>{""});
    // Three telemetry calls were made, and the checks below follow their order.
    ASSERT_EQ(consent.telemetry.size(), 3u);
    EXPECT_TRUE(consent.telemetry[0] == ui::BoolValue());
    EXPECT_FALSE(consent.telemetry[1].value());
    EXPECT_FALSE(consent.telemetry[1] == ui::BoolValue());
    EXPECT_TRUE(consent.telemetry[2].value());
    ui::BoolValue plainTrue;
    plainTrue.set_value(true);
    EXPECT_FALSE(consent.telemetry[2] == plainTrue);
    ASSERT_EQ(consent.consents.size(), 1u);
    EXPECT_EQ(consent.consents[0].filters_ids_size(), 0);
}

TEST(Stubs, WithoutALogHandlerLinesAreDroppedAndRepliesStillSent) {
    // An empty hook leaves log lines without a receiver; the failing call below must still be
    // answered.
    app::setRpcSchemaLogHook({});
    BridgeLog::error("dropped");
    TestAppInfo info;
    EXPECT_EQ(call(info, "Nope", ""), std::vector<std::string>{""});
}

// The stub passes on both replies and does not stop after the first.
TEST(Stubs, EachReplyOfTheImplementationIsSent) {
    TestConsent consent;
    consent.replyTwice = true;
    EXPECT_EQ(call(consent, "UpdateAllowTelemetry", "").size(), 2u);
}

TEST(Stubs, ReplyThatCannotBeEncodedIsAnsweredEmpty) {
    BridgeLogCapture log;
    TestAppInfo info;
    info.answer.set_version("1.0");
    // Field 1 with length 3, then the text. The literal is split because \x03 followed directly by
    // 1 would be read as one longer hex escape.
    EXPECT_EQ(call(info, "GetAbout", ""), std::vector<std::string>{"\x0a\x03" "1.0"});
    // c3 opens a two-byte UTF-8 sequence, but 28 cannot continue it.
    info.answer.set_version("\xc3\x28");
    EXPECT_EQ(call(info, "GetAbout", ""), std::vector<std::string>{""});
    // One line in total, so the successful call before it logged nothing.
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0].rfind("AppInfoService.GetAbout: failed to serialize reply: ", 0), 0u);
}

// The base class answers without looking at the bytes, and repeated calls are not merged into one
// line.
TEST(Stubs, BaseHandlerAnswersEmptyWithALinePerCall) {
    BridgeLogCapture log;
    WebViewBridge base;
    EXPECT_EQ(call(base, "GetAbout", "\x08\x01"), std::vector<std::string>{""});
    EXPECT_EQ(call(base, "GetAbout", ""), std::vector<std::string>{""});
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "WebViewBridge.handleRequest: base called for method \"GetAbout\" — no override; replying empty",
                               "WebViewBridge.handleRequest: base called for method \"GetAbout\" — no override; replying empty"}));
}

TEST(Stubs, LateReplyFromAnotherThreadReachesThePageOnTheMainQueue) {
    auto webView = std::make_shared<testing::FakeWebView>();
    auto mainQueue = std::make_shared<testing::FakeMainQueue>();
    auto bridge = WKWebViewBridge::make(webView, mainQueue, std::make_shared<runtime::ManualClock>());
    auto info = std::make_shared<TestAppInfo>();
    // Set before the message is sent, as getAbout would otherwise reply during didReceive on this
    // thread.
    info->answerAtOnce = false;
    bridge->registerService(info, "AppInfoService");
    bridge->didReceive(ScriptMessage("rpc", ScriptValue::Dictionary{{"id", 5}, {"method", "AppInfoService.GetAbout"}, {"bytes", ""}}, true));
    ASSERT_TRUE(info->pending);
    ui::AppInfo answer;
    answer.set_version("1");
    answer.set_channel(ui::Channel_standalone_release);
    // The join keeps answer alive for the thread and ensures the reply is queued before the next
    // check.
    std::thread([&] { info->pending(answer); }).join();
    EXPECT_TRUE(webView->calls.empty());
    mainQueue->drain();
    ASSERT_EQ(webView->calls.size(), 1u);
    EXPECT_EQ(webView->calls[0].integer("id"), 5);
    EXPECT_EQ(webView->calls[0].text("bytes"), "CgExEAM=");  // 0a 01 31 10 03
}

}  // namespace
}  // namespace tessiva::webui
