/*
 * Exercises the frame format, a 4-byte length followed by the encoded body, in both directions.
 * Encoded frames are fed to a decoder in chosen pieces, and its status, its count of pending bytes
 * and the recovered ids show whether it waits, delivers or gives up.
 */
#include <gtest/gtest.h>

#include "xpc/FrameCodec.h"

namespace tessiva::xpc {
namespace {

wire::Frame call(uint64_t id, const std::string& payload) {
    wire::Frame frame;
    frame.set_kind(wire::Frame::CALL);
    frame.set_id(id);
    frame.set_selector("echo:");
    frame.set_payload(payload);
    return frame;
}

TEST(FrameCodec, FramesSurviveAnySplitOfTheStream) {
    std::string stream = *encodeFrame(call(1, "first")) + *encodeFrame(call(2, std::string(70000, 'x'))) +
                         *encodeFrame(call(3, ""));
    // Pieces of 1 and 3 cut through the 4-byte length, 4096 cuts the 70000-byte payload, and the
    // full size brings three frames in one append, which is why the decoder is drained in a loop.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<uint64_t> ids;
        wire::Frame frame;
        for (size_t at = 0; at < stream.size(); at += piece) {
            decoder.append(std::string_view(stream).substr(at, piece));
            while (decoder.next(frame) == FrameDecoder::Status::frame) ids.push_back(frame.id());
        }
        EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3})) << "piece " << piece;
        EXPECT_EQ(decoder.pendingBytes(), 0u);
    }
}

TEST(FrameCodec, LengthIsLittleEndian) {
    const auto bytes = *encodeFrame(call(7, "abc"));
    // The prefix counts the body without itself. This body is shorter than 256 bytes, so only the
    // lowest byte of the length is non-zero, and it comes first.
    const size_t body = bytes.size() - 4;
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), body & 0xff);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[3], 0);
}

TEST(FrameCodec, BrokenStreamsStayBroken) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string oversized = std::string("\x01\x00\x40\x00", 4) + "x";  // 4 MiB + 1
    const std::string garbage = std::string("\x03\x00\x00\x00", 4) + "\xff\xff\xff";
    for (const auto& c : {Case{"oversized", oversized}, Case{"undecodable", garbage}}) {
        FrameDecoder decoder;
        decoder.append(c.bytes);
        wire::Frame frame;
        EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::broken) << c.name;
        EXPECT_FALSE(decoder.error().empty()) << c.name;
        // Even a valid frame must not revive the decoder: once framing is lost, nothing tells
        // where a frame begins.
        decoder.append(*encodeFrame(call(1, "after")));
        EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::broken) << c.name;
    }
}

TEST(FrameCodec, TruncatedFrameWaitsAndShowsItsBytes) {
    const auto bytes = *encodeFrame(call(1, "payload"));
    FrameDecoder decoder;
    decoder.append(std::string_view(bytes).substr(0, bytes.size() - 2));
    wire::Frame frame;
    EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::needMore);
    EXPECT_EQ(decoder.pendingBytes(), bytes.size() - 2);
}

TEST(FrameCodec, FrameAboveTheLimitIsNotEncoded) {
    // Kind, id and selector need room too, so a payload of exactly the limit is too much, while 64
    // bytes less leaves space for them.
    EXPECT_FALSE(encodeFrame(call(1, std::string(kMaxFrameSize, 'x'))).has_value());
    EXPECT_TRUE(encodeFrame(call(1, std::string(kMaxFrameSize - 64, 'x'))).has_value());
}

}  // namespace
}  // namespace tessiva::xpc
