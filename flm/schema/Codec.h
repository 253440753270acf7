#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <google/protobuf/message_lite.h>

#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm {

template <class M>
concept SchemaMessage = std::is_base_of_v<google::protobuf::MessageLite, M>;

// Bytes that break the binary rules (truncation, field 0, wire types 6 and 7, a
// length past the end, invalid UTF-8 in a string, nesting deeper than 100).
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& typeName);
    const std::string& typeName() const { return typeName_; }

private:
    std::string typeName_;
};

// Nesting limit of every decode; the runtime's own default, stated here so it does
// not change under us.
inline constexpr int kDecodeNestingLimit = 100;

// Decodes into `out` (cleared first); false on malformed input, with `out` cleared.
bool decodeInto(google::protobuf::MessageLite& out, const void* data, size_t size);

template <SchemaMessage M>
std::optional<M> decode(std::string_view bytes) {
    M message;
    if (!decodeInto(message, bytes.data(), bytes.size())) return std::nullopt;
    return message;
}

// Throws DecodingError on malformed input.
template <SchemaMessage M>
M decodeOrThrow(const void* data, size_t size) {
    M message;
    if (!decodeInto(message, data, size)) throw DecodingError(message.GetTypeName());
    return message;
}

// Fields in number order, unknown fields last; never fails.
std::string encode(const google::protobuf::MessageLite& message);

// Equal when every field, every presence and the unknown bytes are equal. The
// encoding is a faithful image of all of these (defaults are not written, present
// fields are, unknown fields follow as received), so it is compared directly.
bool messagesEqual(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b);
size_t messageHash(const google::protobuf::MessageLite& message);

// A message's debug text is its full type name alone: rule lists never reach a log.
std::string debugText(const google::protobuf::MessageLite& message);

}  // namespace tessiva::flm

namespace filter_list_manager {

template <::tessiva::flm::SchemaMessage M>
bool operator==(const M& a, const M& b) {
    return ::tessiva::flm::messagesEqual(a, b);
}

}  // namespace filter_list_manager

namespace tessiva::flm {

// Hash functor for unordered containers of schema messages.
struct MessageHasher {
    size_t operator()(const google::protobuf::MessageLite& message) const { return messageHash(message); }
};

}  // namespace tessiva::flm
