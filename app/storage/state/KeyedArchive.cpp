/*
 * Writes and reads a small binary archive of named, typed fields that belong to one class. The
 * layout is the magic text, a version byte, the class name, a 16-bit field count and then the
 * fields, each a key, a type byte and a value. The archiver gathers encoded fields and puts the
 * header before them when bytes() is called. The unarchiver checks and parses everything in its
 * constructor, so the decode calls only look up values in memory. Malformed input of the kinds
 * checked here ends in an ArchiveError.
 */
#include "app/storage/state/KeyedArchive.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace tessiva::app {

namespace {

constexpr std::string_view kMagic = "TSAR";
constexpr uint8_t kVersion = 1;
// These numbers are written into archives, so changing one makes existing archives unreadable or
// misread.
enum Type : uint8_t { kBool = 1, kInt32 = 2, kInt64 = 3, kDouble = 4, kString = 5 };

template <class T>
void putRaw(std::string& out, T value) {
    // Copying through bytes avoids alignment and aliasing trouble. An int32 of 1 is written as 01
    // 00 00 00.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // The archive is little-endian on every host.
    if constexpr (std::endian::native == std::endian::big) std::reverse(std::begin(bytes), std::end(bytes));
    out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

void putText(std::string& out, std::string_view text, size_t limit, bool wide) {
    // Checked before the casts below, which would otherwise cut the length silently. Keys and
    // class names use a 16-bit length and string values a 32-bit one, so the key "theme" is
    // written as 05 00 and its five letters.
    if (text.size() > limit) throw ArchiveError("archive text too long");
    if (wide) putRaw<uint32_t>(out, static_cast<uint32_t>(text.size()));
    else putRaw<uint16_t>(out, static_cast<uint16_t>(text.size()));
    out.append(text);
}

// Reads from the front of a view and shortens it after each read. It does not own the bytes, so
// they must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <class T>
    T raw() {
        // Must come before the copy, which would otherwise read past the end of the input.
        need(sizeof(T));
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, bytes_.data(), sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(std::begin(bytes), std::end(bytes));
        bytes_.remove_prefix(sizeof(T));
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    std::string text(bool wide) {
        size_t n = wide ? raw<uint32_t>() : raw<uint16_t>();
        // The length comes from the input, so it is compared with what is left before a string of
        // that size is made.
        need(n);
        std::string out(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return out;
    }
    // The result points into the input and is not a copy.
    std::string_view take(size_t n) {
        need(n);
        auto out = bytes_.substr(0, n);
        bytes_.remove_prefix(n);
        return out;
    }
    bool atEnd() const { return bytes_.empty(); }

private:
    void need(size_t n) const {
        if (bytes_.size() < n) throw ArchiveError("archive is truncated");
    }
    std::string_view bytes_;
};

std::string readClassName(Reader& reader) {
    // Input shorter than the magic text fails inside take() as truncated, not with this message.
    // On success the reader is left just behind the class name, where the field count starts.
    if (reader.take(kMagic.size()) != kMagic) throw ArchiveError("not an archive");
    if (reader.raw<uint8_t>() != kVersion) throw ArchiveError("unsupported archive version");
    return reader.text(false);
}

const char* typeName(size_t index) {
    // Indexed by the position of the type in the Value variant, not by the type byte in the
    // archive, which starts at 1. The names must keep the variant's order.
    static const char* names[] = {"bool", "int32", "int64", "double", "string"};
    return names[index];
}

}  // namespace

KeyedArchiver::KeyedArchiver(std::string className) : className_(std::move(className)) {}

void KeyedArchiver::put(const std::string& key, Value value) {
    // The reader refuses duplicate keys, so a second use of a key is stopped while writing.
    if (!keys_.emplace(key, true).second) throw ArchiveError("key encoded twice: " + key);
    // The count is stored in 16 bits, so an archive holds at most 65535 fields.
    if (count_ == UINT16_MAX) throw ArchiveError("too many archive fields");
    putText(fields_, key, UINT16_MAX, false);
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The branch follows the exact type held by the variant, and the last one takes
            // strings.
            if constexpr (std::is_same_v<V, bool>) {
                putRaw<uint8_t>(fields_, kBool);
                putRaw<uint8_t>(fields_, v ? 1 : 0);
            } else if constexpr (std::is_same_v<V, int32_t>) {
                putRaw<uint8_t>(fields_, kInt32);
                putRaw<int32_t>(fields_, v);
            } else if constexpr (std::is_same_v<V, int64_t>) {
                putRaw<uint8_t>(fields_, kInt64);
                putRaw<int64_t>(fields_, v);
            } else if constexpr (std::is_same_v<V, double>) {
                putRaw<uint8_t>(fields_, kDouble);
                putRaw<double>(fields_, v);
            } else {
                putRaw<uint8_t>(fields_, kString);
                putText(fields_, v, UINT32_MAX, true);
            }
        },
        value);
    ++count_;
}

// The parameter type decides the type byte: encodeInt32 with 2 writes type 2 and four bytes, while
// encodeInt64 writes type 3 and eight.
void KeyedArchiver::encodeBool(const std::string& key, bool value) { put(key, value); }
void KeyedArchiver::encodeInt32(const std::string& key, int32_t value) { put(key, value); }
void KeyedArchiver::encodeInt64(const std::string& key, int64_t value) { put(key, value); }
void KeyedArchiver::encodeDouble(const std::string& key, double value) { put(key, value); }
void KeyedArchiver::encodeString(const std::string& key, const std::string& value) { put(key, value); }

// The header is built here because the count is final only now. The gathered fields are left
// unchanged, so this can be called again, even after further encoding.
std::string KeyedArchiver::bytes() const {
    std::string out(kMagic);
    putRaw<uint8_t>(out, kVersion);
    putText(out, className_, UINT16_MAX, false);
    putRaw<uint16_t>(out, count_);
    out += fields_;
    return out;
}

// Reads only the header, so a result does not mean that the fields behind it are well formed.
std::string KeyedUnarchiver::className(std::string_view bytes) {
    Reader reader(bytes);
    return readClassName(reader);
}

// Keys and strings are copied into fields_, so the input may go away once the constructor returns.
// If it throws, no object exists and no partly read archive can be used.
KeyedUnarchiver::KeyedUnarchiver(std::string_view bytes, std::string_view expectedClass) {
    Reader reader(bytes);
    const std::string name = readClassName(reader);
    if (name != expectedClass)
        throw ArchiveError(fmt::format("archive of class {} refused where {} is expected", name, expectedClass));
    const uint16_t count = reader.raw<uint16_t>();
    for (uint16_t i = 0; i < count; ++i) {
        std::string key = reader.text(false);
        Value value;
        switch (reader.raw<uint8_t>()) {
            case kBool: {
                uint8_t b = reader.raw<uint8_t>();
                // The archiver writes only 0 and 1, so another value means damaged input.
                if (b > 1) throw ArchiveError("bad Boolean in archive");
                value = b == 1;
                break;
            }
            case kInt32: value = reader.raw<int32_t>(); break;
            case kInt64: value = reader.raw<int64_t>(); break;
            case kDouble: value = reader.raw<double>(); break;
            case kString: value = reader.text(true); break;
            // An unknown type has an unknown length, so the reader could not find the next field.
            default: throw ArchiveError("unknown field type in archive");
        }
        if (!fields_.emplace(std::move(key), std::move(value)).second) throw ArchiveError("duplicate key in archive");
    }
    // Bytes left after the counted fields mean that the count and the content disagree.
    if (!reader.atEnd()) throw ArchiveError("trailing bytes after archive");
}

template <class T>
T KeyedUnarchiver::get(const std::string& key) const {
    auto it = fields_.find(key);
    // An absent key gives false, 0 or empty text, so a caller cannot tell it from a stored value
    // of that kind.
    if (it == fields_.end()) return T{};
    // The type must match exactly, with no widening: decodeInt64 on a field written by encodeInt32
    // throws and names both types.
    if (auto value = std::get_if<T>(&it->second)) return *value;
    throw ArchiveError(fmt::format("archive field {} holds {}, not {}", key, typeName(it->second.index()),
                                   typeName(Value(T{}).index())));
}

bool KeyedUnarchiver::decodeBool(const std::string& key) const { return get<bool>(key); }
int32_t KeyedUnarchiver::decodeInt32(const std::string& key) const { return get<int32_t>(key); }
int64_t KeyedUnarchiver::decodeInt64(const std::string& key) const { return get<int64_t>(key); }
double KeyedUnarchiver::decodeDouble(const std::string& key) const { return get<double>(key); }
std::string KeyedUnarchiver::decodeString(const std::string& key) const { return get<std::string>(key); }

}  // namespace tessiva::app
