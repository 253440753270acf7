/*
 * Turns messages into length-prefixed frames and cuts a received byte stream back into them.
 * Appended bytes collect in one buffer, and an offset marks how far next() has consumed it. The
 * first failure sets error_, after which append() ignores input and next() keeps answering broken.
 */
#include "xpc/FrameCodec.h"

namespace tessiva::xpc {

std::optional<std::string> encodeFrame(const wire::Frame& frame) {
    const size_t size = frame.ByteSizeLong();
    if (size > kMaxFrameSize) return std::nullopt;
    std::string out(4 + size, '\0');
    // Lowest byte first: a size of 300 (0x12C) goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    if (!frame.SerializeToArray(out.data() + 4, static_cast<int>(size))) return std::nullopt;
    return out;
}

void FrameDecoder::append(std::string_view bytes) {
    if (!error_.empty()) return;
    // Drop what was consumed before growing, so a long-lived stream stays small.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

FrameDecoder::Status FrameDecoder::fail(std::string why) {
    error_ = std::move(why);
    buffer_.clear();
    offset_ = 0;
    return Status::broken;
}

FrameDecoder::Status FrameDecoder::next(wire::Frame& frame) {
    if (!error_.empty()) return Status::broken;
    if (pendingBytes() < 4) return Status::needMore;
    const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const uint32_t size = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (size > kMaxFrameSize) return fail("frame of " + std::to_string(size) + " bytes exceeds the limit");
    // The four-byte check above keeps this subtraction from wrapping. The header stays unconsumed,
    // so a later call reads it again once more bytes are in.
    if (pendingBytes() - 4 < size) return Status::needMore;
    frame.Clear();
    if (!frame.ParseFromArray(buffer_.data() + offset_ + 4, static_cast<int>(size)))
        return fail("undecodable frame of " + std::to_string(size) + " bytes");
    offset_ += 4 + size;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return Status::frame;
}

}  // namespace tessiva::xpc
