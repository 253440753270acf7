/*
 * Decodes and encodes protobuf messages with size, nesting and UTF-8 checks, and compares and
 * hashes them by their bytes. Encoding first walks the message through reflection for bad text,
 * skipping types that a cached descriptor scan shows cannot hold a string. Equality and hashing
 * share one deterministic encoding, which keeps the two consistent with each other.
 */
#include "app/webui/rpc/MessageCodec.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "shared/strings/Utf8.h"

namespace tessiva::webui {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// Searches the type graph depth first. `visiting` holds the types on the current path, so a
// recursive type ends the descent instead of looping; answering false there loses nothing, because
// the outer visit of that type is still going through its fields.
bool holdsTextUncached(const google::protobuf::Descriptor* descriptor,
                       std::vector<const google::protobuf::Descriptor*>& visiting) {
    if (std::find(visiting.begin(), visiting.end(), descriptor) != visiting.end()) return false;
    visiting.push_back(descriptor);
    bool text = false;
    for (int i = 0; i < descriptor->field_count() && !text; ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        text = field->type() == FieldDescriptor::TYPE_STRING ||
               (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && holdsTextUncached(field->message_type(), visiting));
    }
    visiting.pop_back();
    return text;
}

// Whether a message of this type can hold a string at any depth; a 5,000-entry map of
// id lists is then not walked at all.
bool holdsText(const google::protobuf::Descriptor* descriptor) {
    static std::mutex lock;
    static std::unordered_map<const google::protobuf::Descriptor*, bool> cache;
    // Held while the answer is computed, so no other thread reads the false that try_emplace puts
    // in as a placeholder. The scan must not call back into this function, which would take the
    // same lock twice.
    std::lock_guard guard(lock);
    auto [it, inserted] = cache.try_emplace(descriptor, false);
    if (inserted) {
        std::vector<const google::protobuf::Descriptor*> visiting;
        it->second = holdsTextUncached(descriptor, visiting);
    }
    return it->second;
}

// The first string field (at any depth) that is not UTF-8, if any.
const FieldDescriptor* invalidUtf8Field(const Message& message) {
    if (!holdsText(message.GetDescriptor())) return nullptr;
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // Lists only the fields that are set. A map shows up as a repeated message field of key and
    // value entries, so its string keys and values are checked by the recursion below.
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) {
        if (field->type() == FieldDescriptor::TYPE_STRING) {
            if (field->is_repeated()) {
                const int n = reflection->FieldSize(message, field);
                for (int i = 0; i < n; ++i) {
                    // Reflection needs a place to build the string when the field does not store
                    // it as a std::string; the returned reference may point here.
                    std::string scratch;
                    if (!isValidUtf8(reflection->GetRepeatedStringReference(message, field, i, &scratch))) return field;
                }
            } else {
                std::string scratch;
                if (!isValidUtf8(reflection->GetStringReference(message, field, &scratch))) return field;
            }
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (field->is_repeated()) {
                const int n = reflection->FieldSize(message, field);
                for (int i = 0; i < n; ++i) {
                    if (auto bad = invalidUtf8Field(reflection->GetRepeatedMessage(message, field, i))) return bad;
                }
            } else if (auto bad = invalidUtf8Field(reflection->GetMessage(message, field))) {
                return bad;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> decodeInto(Message& out, std::string_view bytes) {
    // No bytes is a valid encoding that sets no field, so `out` stays as the caller passed it.
    if (bytes.empty()) return std::nullopt;
    // The coded stream takes its size as an int, so a larger input has to be refused before the
    // cast.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        out.Clear();
        return "Cannot decode " + out.GetTypeName() + ": input over 2 GiB";
    }
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    // The runtime counts only the messages inside the one being decoded.
    input.SetRecursionLimit(kDecodeNestingLevels - 1);
    // The merge can also stop without error at a stray end-group tag; ConsumedEntireMessage turns
    // that into a failure. Clearing afterwards drops the fields merged before the error.
    if (!out.MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        out.Clear();
        return "Cannot decode " + out.GetTypeName() +
               ": truncated or malformed data, a string that is not UTF-8, or nesting deeper than 100";
    }
    return std::nullopt;
}

std::optional<std::string> encodeInto(const Message& message, std::string& out) {
    // Also stores the sizes of nested messages, which the serialization below relies on, so the
    // message must not change in between.
    const size_t size = message.ByteSizeLong();
    if (size > static_cast<size_t>(INT_MAX)) return "Cannot encode " + message.GetTypeName() + ": over 2 GiB";
    if (auto bad = invalidUtf8Field(message)) {
        return "Cannot encode " + message.GetTypeName() + ": field " + bad->full_name() + " holds text that is not UTF-8";
    }
    // Touched only after both checks have passed; on an error `out` keeps its earlier contents.
    out.resize(size);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data()));
    return std::nullopt;
}

std::string deterministicEncoding(const Message& message) {
    // Called for its side effect: it caches the sizes that SerializeWithCachedSizes reads.
    message.ByteSizeLong();
    std::string out;
    {
        // The inner scope matters: the streams may grow the string beyond what is written, and
        // their destructors give back the unused tail before `out` is returned.
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeWithCachedSizes(&coded);
    }
    return out;
}

bool messagesEqual(const Message& a, const Message& b) {
    if (&a == &b) return true;
    // Bytes alone do not tell types apart: two empty messages of different types both encode to
    // nothing.
    if (a.GetDescriptor() != b.GetDescriptor()) return false;
    // Comparing bytes means floating-point fields match by bit pattern, so a NaN equals an
    // identical NaN while 0.0 and -0.0 differ.
    return deterministicEncoding(a) == deterministicEncoding(b);
}

// Hashes the same encoding that messagesEqual compares, so equal messages get equal hashes.
size_t messageHash(const Message& message) {
    return std::hash<std::string>{}(deterministicEncoding(message));
}

std::string debugDescription(const Message& message) { return message.GetDescriptor()->full_name(); }

std::vector<FieldName> fieldNames(const google::protobuf::Descriptor& descriptor) {
    std::vector<FieldName> names;
    for (int i = 0; i < descriptor.field_count(); ++i) {
        const FieldDescriptor* field = descriptor.field(i);
        names.push_back({field->number(), field->name(), field->json_name()});
    }
    // Descriptors index fields in declaration order: fields declared as 3, 1 come out as 1, 3.
    std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return x.number < y.number; });
    return names;
}

}  // namespace tessiva::webui
