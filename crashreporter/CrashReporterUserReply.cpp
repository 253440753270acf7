/*
 * Converts the reply to JSON by hand, which fixes member order and escaping, and reads it back
 * through the JSON library. Neither direction reports bad data by throwing: both stop at the first
 * problem and return a `ReplyError` in place of the result.
 */
#include "crashreporter/CrashReporterUserReply.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace tessiva::crashreporter {

namespace {

// Checks the text before appending, so a failure leaves `out` untouched. An embedded zero byte
// fails too, since GLib rejects it when given a length. For example, a/"b is appended as "a\/\"b".
bool appendString(std::string& out, std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xf];
                    out += kHex[c & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return true;
}

}  // namespace

// Empty texts with `send` set give {"email":"","notes":"","reset":false,"send":true}.
std::variant<std::string, ReplyError> encodeReply(const CrashReporterUserReply& reply) {
    std::string out = "{\"email\":";
    if (!appendString(out, reply.email)) return ReplyError{"the member \"email\" is not valid UTF-8 text"};
    out += ",\"notes\":";
    if (!appendString(out, reply.notes)) return ReplyError{"the member \"notes\" is not valid UTF-8 text"};
    out += ",\"reset\":";
    out += reply.reset ? "true" : "false";
    out += ",\"send\":";
    out += reply.send ? "true" : "false";
    out += '}';
    return out;
}

std::variant<CrashReporterUserReply, ReplyError> decodeReply(std::string_view json) {
    // The last argument turns exceptions off; malformed input comes back as a discarded value
    // instead.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded()) return ReplyError{"the data is not valid JSON"};
    if (!object.is_object()) return ReplyError{"expected an object"};
    CrashReporterUserReply reply;
    // Gives nullptr both for an absent member and for one of the wrong type, so callers report the
    // two alike. The pointer refers into `object` and is valid only while that lives.
    const auto member = [&](const char* key, auto check) -> const nlohmann::json* {
        const auto found = object.find(key);
        if (found == object.end() || !check(*found)) return nullptr;
        return &*found;
    };
    const auto isString = [](const nlohmann::json& v) { return v.is_string(); };
    const auto isBool = [](const nlohmann::json& v) { return v.is_boolean(); };
    if (const auto* v = member("email", isString)) reply.email = v->get<std::string>();
    else return ReplyError{"\"email\" is missing or not a string"};
    if (const auto* v = member("notes", isString)) reply.notes = v->get<std::string>();
    else return ReplyError{"\"notes\" is missing or not a string"};
    if (const auto* v = member("reset", isBool)) reply.reset = v->get<bool>();
    else return ReplyError{"\"reset\" is missing or not a boolean"};
    if (const auto* v = member("send", isBool)) reply.send = v->get<bool>();
    else return ReplyError{"\"send\" is missing or not a boolean"};
    return reply;
}

}  // namespace tessiva::crashreporter
