#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

namespace tessiva::webui {

using Message = google::protobuf::Message;

// Nesting limit of a decode, the message being decoded counted as the first level.
inline constexpr int kDecodeNestingLevels = 100;

// Merges `bytes` into `out` (the binary proto3 rules: unknown records kept, a record
// whose wire type its field cannot take kept as unknown). On failure `out` is reset to
// its default and the error's description is returned.
std::optional<std::string> decodeInto(Message& out, std::string_view bytes);

// The encoding: known fields in number order, then the unknown bytes as received. An
// error description instead when the message cannot be sent: over 2 GiB, or holding a
// string that is not UTF-8 (the page's decoder would refuse the whole message).
std::optional<std::string> encodeInto(const Message& message, std::string& out);

// The encoding with map entries in key order; the same content gives the same bytes.
std::string deterministicEncoding(const Message& message);

// Equal when of the same type with equal fields (maps compared as unordered),
// presences and unknown bytes.
bool messagesEqual(const Message& a, const Message& b);
size_t messageHash(const Message& message);

// A message's debug description is its qualified type name alone, never its contents.
std::string debugDescription(const Message& message);

struct FieldName {
    int number;
    std::string name;      // as declared in the schema
    std::string jsonName;  // lower camel case
    bool operator==(const FieldName&) const = default;
};
// The message's fields in number order, from its descriptor.
std::vector<FieldName> fieldNames(const google::protobuf::Descriptor& descriptor);

template <class M>
concept SchemaMessage = std::derived_from<M, Message>;

struct MessageHasher {
    size_t operator()(const Message& message) const { return messageHash(message); }
};

}  // namespace tessiva::webui

namespace tessiva::ui {

template <::tessiva::webui::SchemaMessage M>
bool operator==(const M& a, const M& b) {
    return ::tessiva::webui::messagesEqual(a, b);
}

}  // namespace tessiva::ui
