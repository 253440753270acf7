#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tessiva {

// Why the parser refused a JSON text, and where: "<reason> at byte <n>". The parser's own
// message ends with an excerpt of the text it last read, which is the user's data (rules,
// addresses, settings): that part is left out, so the result may be logged and shown.
inline std::string jsonParseReason(const nlohmann::json::parse_error& error) {
    std::string what = error.what();
    if (const auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    // "[json.exception.parse_error.101] parse error at line 1, column 5: " comes first.
    if (const auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
    return what + " at byte " + std::to_string(error.byte);
}

}  // namespace tessiva
