#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "extension/browser/NativeMessagingBrowser.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;

std::string frame(const std::string& body) {
    const auto length = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

class RecordingEntryPoints final : public ExtensionEntryPoints {
public:
    void messageReceived(const std::string& name, std::shared_ptr<BrowserPage> page, std::optional<UserInfo>) override {
        seen.push_back("message " + name + " " + std::to_string(page->id()));
    }
    void blockedResources(const std::string&, const std::vector<std::string>&, std::shared_ptr<BrowserPage>) override {}
    void pageWillNavigate(std::shared_ptr<BrowserPage> page, std::optional<std::string>) override {
        seen.push_back("navigate " + std::to_string(page->id()));
    }
    void pageClosed(std::shared_ptr<BrowserPage> page) override { seen.push_back("closed " + std::to_string(page->id())); }
    void validateToolbarItem(std::shared_ptr<BrowserWindow>, ToolbarValidationHandler) override {}
    std::vector<std::string> seen;
};

// Deeply nested input is skipped before it is parsed or copied, and the messages after
// it are still served.
TEST(NativeMessagingBrowserTest, DeepNestingIsSkippedAndTheHostGoesOn) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string input =
        frame(R"({"type":"message","page":1,"name":"x","userInfo":{"a":)" + deep + "}}") + frame(deep) +
        frame(R"({"type":"message","page":7,"name":"after","userInfo":{"a":[[1]]}})") +
        frame(R"({"type":"navigate","page":7})");
    // The input is written from a thread: it is larger than a pipe holds.
    Pipe in, out;
    std::thread writer([&] {
        size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(in.fds[1], input.data() + written, input.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        in.closeWrite();
    });
    testing::ScopedLogCapture logs;
    RecordingEntryPoints entryPoints;
    EXPECT_EQ(NativeMessagingBrowser::make(in.fds[0], out.fds[1])->run(entryPoints), 0);
    writer.join();
    EXPECT_EQ(entryPoints.seen, (std::vector<std::string>{"message after 7", "navigate 7"}));
    logs.waitFor("Native messaging: skipped a message nested deeper than 128 levels", 2);
}

// A closed tab reaches the extension as its page's end; one without a usable page id is
// skipped with a log line.
TEST(NativeMessagingBrowserTest, ClosedTabsReachTheExtension) {
    const std::string input = frame(R"({"type":"pageClosed","page":12})") + frame(R"({"type":"pageClosed"})") +
                              frame(R"({"type":"pageClosed","page":"12"})") + frame(R"({"type":"pageClosed","page":-1})") +
                              frame(R"({"type":"navigate","page":13})");
    Pipe in, out;
    ASSERT_EQ(::write(in.fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    in.closeWrite();
    testing::ScopedLogCapture logs;
    RecordingEntryPoints entryPoints;
    EXPECT_EQ(NativeMessagingBrowser::make(in.fds[0], out.fds[1])->run(entryPoints), 0);
    EXPECT_EQ(entryPoints.seen, (std::vector<std::string>{"closed 12", "navigate 13"}));
    logs.waitFor("Native messaging: skipped \"pageClosed\" without a valid \"page\"", 3);
}

// The popup's switches ask the browser to load a page again; the page is its tab.
TEST(NativeMessagingBrowserTest, AReloadAsksTheBrowserToLoadThePageAgain) {
    Pipe in, out;
    auto browser = NativeMessagingBrowser::make(in.fds[0], out.fds[1]);
    browser->page(42)->reload();
    const ReadFrame sent = FrameReader(out.fds[0]).next();
    ASSERT_EQ(sent.status, ReadFrame::Status::message);
    EXPECT_EQ(json::parse(sent.body), json({{"type", "reloadPage"}, {"page", 42}}));
}

// Questions the browser never answers are dropped after the time-out, so a browser
// that stays silent cannot make the host keep them.
TEST(NativeMessagingBrowserTest, UnansweredQuestionsExpire) {
    auto clock = std::make_shared<runtime::ManualClock>();
    Pipe in, out;
    auto browser = NativeMessagingBrowser::make(in.fds[0], out.fds[1], clock, std::chrono::seconds(30));
    testing::ScopedLogCapture logs;
    constexpr int kQuestions = 200;
    std::vector<std::future<json>> answers;
    for (int i = 0; i < kQuestions; ++i) {
        answers.push_back(std::async(std::launch::async, [browser] {
            return runtime::blockOn(runtime::poolExecutor(), browser->query(json{{"query", "activeWindow"}}));
        }));
    }
    // Each question is registered before it is written: reading them all is the event.
    FrameReader reader(out.fds[0]);
    for (int i = 0; i < kQuestions; ++i) ASSERT_EQ(reader.next().status, ReadFrame::Status::message);
    EXPECT_EQ(browser->pendingCount(), static_cast<size_t>(kQuestions));
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(browser->pendingCount(), static_cast<size_t>(kQuestions));
    clock->advance(std::chrono::seconds(1));
    for (auto& answer : answers) EXPECT_TRUE(answer.get().is_null());
    EXPECT_EQ(browser->pendingCount(), 0u);
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_TRUE(logs.contains("in time; it goes unanswered"));
}

// A browser that asks faster than it answers: beyond the bound the oldest questions go
// unanswered at once, without waiting for the time-out, and that is logged once.
TEST(NativeMessagingBrowserTest, QuestionsBeyondTheBoundLeaveTheOldestUnanswered) {
    auto clock = std::make_shared<runtime::ManualClock>();
    Pipe in, out;
    constexpr size_t kBound = 8;
    constexpr int kQuestions = 20;
    auto browser = NativeMessagingBrowser::make(in.fds[0], out.fds[1], clock, std::chrono::seconds(30), kBound);
    testing::ScopedLogCapture logs;
    std::vector<std::future<json>> answers;
    for (int i = 0; i < kQuestions; ++i) {
        answers.push_back(std::async(std::launch::async, [browser] {
            return runtime::blockOn(runtime::poolExecutor(), browser->query(json{{"query", "activeWindow"}}));
        }));
    }
    FrameReader reader(out.fds[0]);
    std::vector<uint64_t> asked;
    for (int i = 0; i < kQuestions; ++i) {
        const ReadFrame sent = reader.next();
        ASSERT_EQ(sent.status, ReadFrame::Status::message);
        asked.push_back(json::parse(sent.body).at("requestId").get<uint64_t>());
    }
    EXPECT_EQ(browser->pendingCount(), kBound);
    EXPECT_EQ(clock->pendingCount(), kBound);
    // The browser answers every question, late: the newest still take their reply, the
    // dropped ones' replies are ignored, said once. A reply to a question never asked is
    // an error.
    std::sort(asked.begin(), asked.end());
    std::string framed;
    for (const uint64_t id : asked)
        framed += frame(json{{"type", "reply"}, {"requestId", id}, {"result", {{"window", 3}}}}.dump());
    framed += frame(json{{"type", "reply"}, {"requestId", asked.back() + 1000}, {"result", nullptr}}.dump());
    ASSERT_EQ(::write(in.fds[1], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    in.closeWrite();
    RecordingEntryPoints entryPoints;
    EXPECT_EQ(browser->run(entryPoints), 0);
    size_t answered = 0;
    for (auto& answer : answers) answered += answer.get().is_object() ? 1 : 0;
    EXPECT_EQ(answered, kBound);
    const auto texts = logs.texts();
    const auto lines = [&](const std::string& fragment) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
    };
    EXPECT_EQ(lines("replies come after their questions were given up; they are ignored"), 1);
    EXPECT_EQ(lines("skipped a reply to no pending question"), 1);
    EXPECT_TRUE(logs.contains("skipped a reply to no pending question (" + std::to_string(asked.back() + 1000) + ")"));
    // Said once, and its burst counted when every question had its answer.
    const std::string overflow =
        "Native messaging: more than 8 questions wait for the browser's reply; the oldest go unanswered";
    const auto records = [&](const std::string& text) {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& record) { return record.ends_with(text); });
    };
    EXPECT_EQ(records(overflow), 1);
    EXPECT_EQ(records(overflow + " (11 more times in that burst)"), 1);
    EXPECT_EQ(lines("questions wait for the browser's reply"), 2);
    EXPECT_FALSE(logs.contains("in time; it goes unanswered"));
}

// A browser that lags answers questions after they timed out. Such replies are said once
// per burst; a later burst, after a quiet time as long as the reply time-out, is said
// again.
TEST(NativeMessagingBrowserTest, RepliesAfterTheTimeOutAreSaidOncePerBurst) {
    auto clock = std::make_shared<runtime::ManualClock>();
    Pipe in, out;
    auto browser = NativeMessagingBrowser::make(in.fds[0], out.fds[1], clock, std::chrono::seconds(30));
    testing::ScopedLogCapture logs;
    RecordingEntryPoints entryPoints;
    std::thread reading([&] { browser->run(entryPoints); });
    FrameReader reader(out.fds[0]);
    // Asks `count` questions and lets them time out; their ids.
    const auto timedOut = [&](int count) {
        std::vector<std::future<json>> answers;
        std::vector<uint64_t> ids;
        for (int i = 0; i < count; ++i) {
            answers.push_back(std::async(std::launch::async, [browser] {
                return runtime::blockOn(runtime::poolExecutor(), browser->query(json{{"query", "activeWindow"}}));
            }));
            const ReadFrame sent = reader.next();
            EXPECT_EQ(sent.status, ReadFrame::Status::message);
            ids.push_back(json::parse(sent.body).at("requestId").get<uint64_t>());
        }
        clock->advance(std::chrono::seconds(30));
        for (auto& answer : answers) EXPECT_TRUE(answer.get().is_null());
        return ids;
    };
    uint64_t unasked = 1000;
    // Replies to those questions, then one to a question never asked: its error line
    // tells that the reading thread has taken them all.
    const auto answerLate = [&](const std::vector<uint64_t>& ids) {
        std::string framed;
        for (const uint64_t id : ids) framed += frame(json{{"type", "reply"}, {"requestId", id}, {"result", nullptr}}.dump());
        framed += frame(json{{"type", "reply"}, {"requestId", ++unasked}, {"result", nullptr}}.dump());
        ASSERT_EQ(::write(in.fds[1], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
        logs.waitFor("no pending question (" + std::to_string(unasked) + ")");
    };
    const std::string late = "Native messaging: replies come after their questions were given up; they are ignored";
    const auto said = [&](const std::string& text) {
        const auto texts = logs.texts();
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& record) { return record.ends_with(text); });
    };

    const auto ids = timedOut(3);
    answerLate({ids[0], ids[1]});
    EXPECT_EQ(said(late), 1);
    clock->advance(std::chrono::seconds(10));
    answerLate({ids[2]});  // 10 s after the last late reply: the same burst
    EXPECT_EQ(said(late), 1);
    answerLate(timedOut(2));  // 30 s after it: a new burst, said again
    EXPECT_EQ(said(late), 2);
    EXPECT_EQ(said(late + " (2 more times in that burst)"), 1);

    in.closeWrite();
    reading.join();
}

}  // namespace
}  // namespace tessiva::extension
