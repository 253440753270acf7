// The frame decoder takes bytes straight from another process: whatever arrives, in
// whatever pieces, it must hand out whole frames or stop, never read past its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xpc/FrameCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    tessiva::xpc::FrameDecoder decoder;
    // The first byte chooses the piece size, so splits inside headers are covered.
    const size_t piece = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tessiva::xpc::wire::Frame frame;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        decoder.append(bytes.substr(at, piece));
        for (;;) {
            const auto status = decoder.next(frame);
            if (status != tessiva::xpc::FrameDecoder::Status::frame) break;
            // A decoded frame must encode again.
            if (!tessiva::xpc::encodeFrame(frame)) __builtin_trap();
        }
    }
    return 0;
}
