/*
 * Turns schema messages into bytes and back, and builds comparison and hashing on those bytes.
 * `decodeInto` is the one place where input is parsed and checked. Equality and hash both go
 * through `encode`, so equal messages have equal hashes.
 */
#include "flm/schema/Codec.h"

#include <google/protobuf/io/coded_stream.h>

namespace tessiva::flm {

DecodingError::DecodingError(const std::string& typeName)
    : std::runtime_error("Cannot decode " + typeName + ": malformed protocol-buffers data"), typeName_(typeName) {}

bool decodeInto(google::protobuf::MessageLite& out, const void* data, size_t size) {
    out.Clear();
    // The stream takes its size as an int, which a larger value would overflow.
    if (size > static_cast<size_t>(INT32_MAX)) return false;
    google::protobuf::io::CodedInputStream input(static_cast<const uint8_t*>(data), static_cast<int>(size));
    input.SetRecursionLimit(kDecodeNestingLimit);
    // Parsing can also stop early at a stray end-group tag; the second check rejects that.
    if (!out.ParseFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        out.Clear();
        return false;
    }
    return true;
}

std::string encode(const google::protobuf::MessageLite& message) {
    std::string bytes;
    message.SerializeToString(&bytes);
    return bytes;
}

bool messagesEqual(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
    if (&a == &b) return true;
    // Different types can share an encoding: two empty messages both give no bytes.
    if (a.GetTypeName() != b.GetTypeName()) return false;
    return encode(a) == encode(b);
}

size_t messageHash(const google::protobuf::MessageLite& message) {
    return std::hash<std::string>{}(encode(message));
}

std::string debugText(const google::protobuf::MessageLite& message) {
    return message.GetTypeName();
}

}  // namespace tessiva::flm
