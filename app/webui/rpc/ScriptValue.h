#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessiva::webui {

// A value that crosses between a page's script and native code: what a script message
// carries and what a page function is called with.
class ScriptValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    // Binary data (a typed array or array buffer on the page side).
    struct Binary {
        std::string bytes;
        bool operator==(const Binary&) const = default;
    };
    using Array = std::vector<ScriptValue>;
    using Dictionary = std::map<std::string, ScriptValue, std::less<>>;

    ScriptValue() : value_(Null{}) {}
    ScriptValue(Null v) : value_(v) {}
    ScriptValue(bool v) : value_(v) {}
    ScriptValue(double v) : value_(v) {}
    ScriptValue(int v) : value_(static_cast<int64_t>(v)) {}
    ScriptValue(int64_t v) : value_(v) {}
    ScriptValue(const char* v) : value_(std::string(v)) {}
    ScriptValue(std::string v) : value_(std::move(v)) {}
    ScriptValue(Binary v) : value_(std::move(v)) {}
    ScriptValue(Array v) : value_(std::move(v)) {}
    ScriptValue(Dictionary v) : value_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<Null>(value_); }
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const double* asDouble() const { return std::get_if<double>(&value_); }
    const int64_t* asInteger() const { return std::get_if<int64_t>(&value_); }
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const Binary* asBinary() const { return std::get_if<Binary>(&value_); }
    const Array* asArray() const { return std::get_if<Array>(&value_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }

    // The runtime type's name as log lines write it: "null", "bool", "double",
    // "integer", "string", "binary", "array", "dictionary".
    std::string_view typeName() const;
    // A short text about the value for log lines; page text comes out escaped.
    std::string description() const;

    bool operator==(const ScriptValue&) const = default;

private:
    std::variant<Null, bool, double, int64_t, std::string, Binary, Array, Dictionary> value_;
};

// The type name of a value that may be missing: "nil" when it is.
std::string_view typeNameOf(const ScriptValue* value);

// An integer, or a number with a whole value that fits 64 bits; nothing otherwise
// (NaN, infinities, fractions, other types, a missing value).
std::optional<int64_t> wholeNumberOf(const ScriptValue* value);

}  // namespace tessiva::webui
