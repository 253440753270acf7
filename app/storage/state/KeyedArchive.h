#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace tessiva::app {

// A refused archive: not one of ours, another class than the one asked for, a field
// of another type than the one read, or damaged bytes.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archived form of the small state objects sent between programs: a tag naming the
// class, then keyed fields that each carry their type. Byte layout (little-endian):
// "TSAR", version 1, class name (u16 length + bytes), field count (u16), then per field
// key (u16 length + bytes), type (u8) and value (bool u8, int32, int64, double as its
// IEEE bits, string as u32 length + bytes).
class KeyedArchiver {
public:
    explicit KeyedArchiver(std::string className);

    void encodeBool(const std::string& key, bool value);
    void encodeInt32(const std::string& key, int32_t value);
    void encodeInt64(const std::string& key, int64_t value);
    void encodeDouble(const std::string& key, double value);
    void encodeString(const std::string& key, const std::string& value);

    std::string bytes() const;

private:
    using Value = std::variant<bool, int32_t, int64_t, double, std::string>;
    void put(const std::string& key, Value value);

    std::string className_;
    std::string fields_;
    uint16_t count_ = 0;
    std::map<std::string, bool> keys_;
};

class KeyedUnarchiver {
public:
    // Parses the whole archive and checks its class tag against `expectedClass`.
    KeyedUnarchiver(std::string_view bytes, std::string_view expectedClass);

    // An absent key gives false, 0 or the empty text; a key that holds another type is
    // refused with ArchiveError.
    bool decodeBool(const std::string& key) const;
    int32_t decodeInt32(const std::string& key) const;
    int64_t decodeInt64(const std::string& key) const;
    double decodeDouble(const std::string& key) const;
    std::string decodeString(const std::string& key) const;
    bool contains(const std::string& key) const { return fields_.count(key) != 0; }

    // The class tag of an archive, without decoding it.
    static std::string className(std::string_view bytes);

private:
    using Value = std::variant<bool, int32_t, int64_t, double, std::string>;
    template <class T>
    T get(const std::string& key) const;

    std::map<std::string, Value> fields_;
};

// The archive of an object of a class with `kClassName`, `encode(KeyedArchiver&)` and a
// static `decode(const KeyedUnarchiver&)`.
template <class T>
std::string archive(const T& object) {
    KeyedArchiver archiver(T::kClassName);
    object.encode(archiver);
    return archiver.bytes();
}

// Refuses every archive that is not of class T.
template <class T>
T unarchive(std::string_view bytes) {
    return T::decode(KeyedUnarchiver(bytes, T::kClassName));
}

}  // namespace tessiva::app
