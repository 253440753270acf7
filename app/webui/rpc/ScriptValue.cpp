/*
 * Describes script values for log lines and reads whole numbers out of them. Both work on the
 * alternative the variant currently holds, without converting between types.
 */
#include "app/webui/rpc/ScriptValue.h"

#include <fmt/format.h>

#include "app/webui/rpc/LogText.h"

namespace tessiva::webui {

std::string_view ScriptValue::typeName() const {
    // Indexed by the variant's alternative, so the order must follow the declaration of `value_`:
    // index 3 is int64_t, hence "integer".
    static constexpr std::string_view names[] = {"null", "bool", "double", "integer",
                                                 "string", "binary", "array", "dictionary"};
    return names[value_.index()];
}

std::string ScriptValue::description() const {
    if (isNull()) return "null";
    if (auto b = asBool()) return *b ? "true" : "false";
    if (auto d = asDouble()) return fmt::format("{}", *d);
    if (auto i = asInteger()) return fmt::format("{}", *i);
    if (auto s = asString()) return escapedForLog(*s);
    if (auto data = asBinary()) return fmt::format("{} bytes", data->bytes.size());
    if (auto array = asArray()) return fmt::format("array of {}", array->size());
    // Only a dictionary is left here, so the pointer is not null.
    return fmt::format("dictionary of {}", asDictionary()->size());
}

std::string_view typeNameOf(const ScriptValue* value) { return value ? value->typeName() : "nil"; }

// 5.0 gives 5; 5.5 truncates to 5, differs from the original and gives nothing.
std::optional<int64_t> wholeNumberOf(const ScriptValue* value) {
    if (!value) return std::nullopt;
    if (const auto* integer = value->asInteger()) return *integer;
    if (const auto* number = value->asDouble()) {
        const double d = *number;
        // False for NaN; the bounds keep the conversion defined.
        if (d >= -0x1p63 && d < 0x1p63 && d == static_cast<double>(static_cast<int64_t>(d))) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

}  // namespace tessiva::webui
