#include "app/webui/rpc/ScriptValue.h"

#include <fmt/format.h>

#include "app/webui/rpc/LogText.h"

namespace tessiva::webui {

std::string_view ScriptValue::typeName() const {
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
    return fmt::format("dictionary of {}", asDictionary()->size());
}

std::string_view typeNameOf(const ScriptValue* value) { return value ? value->typeName() : "nil"; }

}  // namespace tessiva::webui
