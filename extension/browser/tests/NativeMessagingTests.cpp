#include <gtest/gtest.h>

#include <unistd.h>

#include "extension/browser/NativeMessaging.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;

// Chunks stay within the limit, never split a character or an escape, and join into
// the message's exact text.
TEST(NativeMessagingFrames, ChunksJoinIntoTheExactMessage) {
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"plain", std::string(5000, 'a')},
        {"multi-byte characters", [] {
             std::string s;
             for (int i = 0; i < 900; ++i) s += "\u00e9\u221e\U0001F600";
             return s;
         }()},
        {"characters that escape", std::string(3000, '"') + std::string(1000, '\n') + std::string(500, '\x01')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const json message = {{"type", "dispatch"}, {"page", 3}, {"userInfo", {{"css", {c.text}}}}};
        const size_t limit = 1024;
        auto frames = framesOf(message, 9, limit);
        ASSERT_GT(frames.size(), 1u);
        ChunkJoiner joiner;
        std::optional<json> joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_LE(frames[i].size(), limit);
            auto chunk = json::parse(frames[i]);  // each chunk is valid UTF-8 JSON on its own
            EXPECT_EQ(chunk.at("index"), i);
            joined = joiner.add(std::move(chunk));
            EXPECT_EQ(joined.has_value(), i + 1 == frames.size());
        }
        EXPECT_EQ(joined->dump(), message.dump());
    }
}

TEST(NativeMessagingFrames, SmallMessagesTravelWhole) {
    const json message = {{"type", "toolbarItemsNeedUpdate"}};
    auto frames = framesOf(message, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], message.dump());
    ChunkJoiner joiner;
    EXPECT_EQ(joiner.add(message), message);
}

TEST(NativeMessagingFrames, ChunksOutOfOrderAreRefused) {
    const json message = {{"data", std::string(4000, 'z')}};
    auto frames = framesOf(message, 5, 1024);
    ChunkJoiner joiner;
    EXPECT_FALSE(joiner.add(json::parse(frames[0])));
    EXPECT_THROW(joiner.add(json::parse(frames[2])), std::invalid_argument);
}

// The reader over a pipe: whole frames, then how the input ended.
TEST(NativeMessagingFrames, ReaderTellsHowTheInputEnded) {
    auto header = [](uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), sizeof length); };
    struct Case {
        const char* label;
        std::string bytes;
        ReadFrame::Status last;
    };
    const Case cases[] = {
        {"clean end", header(2) + "{}", ReadFrame::Status::endOfInput},
        {"end inside the length", header(2) + "{}" + std::string("\x01", 1), ReadFrame::Status::truncated},
        {"end inside the body", header(2) + "{}" + header(10) + "{}", ReadFrame::Status::truncated},
        {"length above the limit", header(2) + "{}" + header(101), ReadFrame::Status::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ::close(fds[1]);
        FrameReader reader(fds[0], 100);
        ReadFrame first = reader.next();
        EXPECT_EQ(first.status, ReadFrame::Status::message);
        EXPECT_EQ(first.body, "{}");
        EXPECT_EQ(reader.next().status, c.last);
        ::close(fds[0]);
    }
}

}  // namespace
}  // namespace tessiva::extension
