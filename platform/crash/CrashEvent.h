#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessiva::crash {

// One crash report as the client keeps and sends it: our own JSON form. Members the
// client does not model (the signal, the frames, release) are kept as they are.
struct CrashEvent {
    std::string eventId;
    std::optional<double> timestamp;  // seconds since 1970
    std::optional<std::map<std::string, std::string>> tags;
    std::optional<nlohmann::json> extra;  // an object
    std::optional<std::string> userId;
    nlohmann::json rest = nlohmann::json::object();

    nlohmann::json serialize() const;
    // Throws std::runtime_error when the JSON is not a report.
    static CrashEvent fromJson(const nlohmann::json& json);

    std::optional<std::string> tag(const std::string& key) const;
};

}  // namespace tessiva::crash
