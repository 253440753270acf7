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
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                                return text.find("questions wait for the browser's reply; the oldest go unanswered") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_FALSE(logs.contains("in time; it goes unanswered"));
}

}  // namespace
}  // namespace tessiva::extension
