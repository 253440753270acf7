/*
 * Reads typed members out of parsed JSON and keeps absent apart from wrong: a missing or null
 * member gives nullopt, while one of another type throws with the dotted path to it. The opt
 * readers look a member up through present, check its type and report through mismatch, and
 * integers go through toInt. optNestedJson goes one level deeper and parses JSON text held inside
 * a string member.
 */
#include "app/settingsexchange/legacy/StrictJson.h"

#include <stdexcept>

#include "shared/strings/JsonParseReason.h"

namespace tessiva::app::Legacy::StrictJson {
namespace {

// "allowlist" under "filters" gives "filters.allowlist"; at the top level the key stands alone.
std::string at(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

}  // namespace

// Must not return: callers read the value straight after their type check.
void mismatch(const std::string& path, const char* expected) {
    throw std::invalid_argument("Expected " + std::string(expected) + " at \"" + path + "\"");
}

// The result points into object, so it is valid only while object lives unchanged.
const Json* present(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// 5.0 gives 5, while 5.5 is refused.
int64_t toInt(const Json& v, const std::string& path) {
    if (v.is_number_float()) {
        // A whole real number still decodes as an integer.
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<int64_t>(d);
        mismatch(path, "an integer");
    }
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 gets this far
    // and would turn negative if converted.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
        mismatch(path, "an integer");
    return v.get<int64_t>();
}

std::optional<bool> optBool(const Json& o, const std::string& key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) mismatch(at(path, key), "a Boolean");
    return v->get<bool>();
}

std::optional<int64_t> optInt(const Json& o, const std::string& key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    return toInt(*v, at(path, key));
}

std::optional<std::string> optString(const Json& o, const std::string& key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) mismatch(at(path, key), "a string");
    return v->get<std::string>();
}

std::optional<std::vector<int64_t>> optInts(const Json& o, const std::string& key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) mismatch(at(path, key), "an array of integers");
    std::vector<int64_t> out;
    // Elements get no allowance for null: a null in the array is a mismatch, reported as "key[]"
    // without its index.
    for (const auto& e : *v) out.push_back(toInt(e, at(path, key) + "[]"));
    return out;
}

std::optional<std::vector<std::string>> optStrings(const Json& o, const std::string& key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) mismatch(at(path, key), "an array of strings");
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) mismatch(at(path, key) + "[]", "a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<Json> optNestedJson(const Json& object, const std::string& key) {
    const auto text = optString(object, key);
    if (!text) return std::nullopt;
    try {
        return Json::parse(*text);
    } catch (const Json::parse_error& e) {
        // The parser's own message can quote the text it read last, so the error carries a reason
        // built by jsonParseReason instead.
        throw std::invalid_argument("The text of \"" + key + "\" isn't valid JSON: " + jsonParseReason(e));
    }
}

}  // namespace tessiva::app::Legacy::StrictJson
