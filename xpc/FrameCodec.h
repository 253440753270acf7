#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xpc/proto/xpc_frames.pb.h"

namespace tessiva::xpc {

// Largest encoded frame either side accepts; anything larger means the stream is
// not ours or has lost its framing.
inline constexpr size_t kMaxFrameSize = 4 * 1024 * 1024;

// A frame as it goes on the wire: 32-bit little-endian length, then the message.
// Nothing when the frame would exceed kMaxFrameSize.
std::optional<std::string> encodeFrame(const wire::Frame& frame);

// Splits a byte stream into frames. Bytes are appended as they arrive; `next` hands out
// each complete frame. A length above the limit or an undecodable message ends the
// stream for good: the framing cannot be trusted any more.
class FrameDecoder {
public:
    enum class Status { frame, needMore, broken };

    void append(std::string_view bytes);
    Status next(wire::Frame& frame);

    // Why the stream broke (empty while it is whole).
    const std::string& error() const { return error_; }
    // Bytes of an unfinished frame (a stream that ends here was truncated).
    size_t pendingBytes() const { return buffer_.size() - offset_; }

private:
    Status fail(std::string why);

    std::string buffer_;
    size_t offset_ = 0;
    std::string error_;
};

}  // namespace tessiva::xpc
