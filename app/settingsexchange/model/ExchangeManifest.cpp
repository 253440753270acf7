/*
 * Converts the head of an archive item between its struct and its JSON form, and produces the log
 * texts of manifests and containers. Item types travel as raw strings, and reading them back goes
 * through the same rawValue() table that writing uses. A manifest with a required field absent or
 * of the wrong kind comes back as none instead of an exception. exchangeJsonText() turns a JSON
 * value into the text form of the item files.
 */
#include "app/settingsexchange/model/ExchangeManifest.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace tessiva::app {

// toJson() stores these strings under "settingsType", so changing one makes fromJson() reject
// items written with the old string.
std::string_view rawValue(ExchangeSettingsItemType type) {
    switch (type) {
        case ExchangeSettingsItemType::base: return "base";
        case ExchangeSettingsItemType::preferences: return "preferences";
        case ExchangeSettingsItemType::blockingFilters: return "blockingFilters";
        case ExchangeSettingsItemType::legacyGroups: return "legacyGroups";
    }
    return "base";
}

std::string_view description(ExchangeSettingsItemType type) {
    switch (type) {
        case ExchangeSettingsItemType::base: return "Unknown Type";
        case ExchangeSettingsItemType::preferences: return "Preferences";
        case ExchangeSettingsItemType::blockingFilters: return "Blocking Filter";
        case ExchangeSettingsItemType::legacyGroups: return "Legacy Groups";
    }
    return "Unknown Type";
}

std::optional<ExchangeSettingsItemType> exchangeItemTypeFromRaw(std::string_view raw) {
    // The list has to name each enumerator: a type left out here could still be written but would
    // read back as none.
    for (auto type : {ExchangeSettingsItemType::base, ExchangeSettingsItemType::preferences,
                      ExchangeSettingsItemType::blockingFilters, ExchangeSettingsItemType::legacyGroups}) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

ExchangeSettingsModelManifest ExchangeSettingsModelManifest::make(ExchangeSettingsItemType type) {
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return {kExchangeVersionOne, kExchangeAppVersion, now, type, std::nullopt};
}

std::optional<ExchangeSettingsModelManifest> ExchangeSettingsModelManifest::fromJson(const Json& m) {
    if (!m.is_object()) return std::nullopt;
    const auto version = m.find("version");
    const auto appVersion = m.find("appVersion");
    const auto timestamp = m.find("timestamp");
    const auto type = m.find("settingsType");
    if (version == m.end() || !version->is_string()) return std::nullopt;
    if (appVersion == m.end() || !appVersion->is_string()) return std::nullopt;
    // Whole and fractional numbers both pass, so 1700000000 and 1700000000.5 are taken, while the
    // text "1700000000" gives none.
    if (timestamp == m.end() || !timestamp->is_number()) return std::nullopt;
    if (type == m.end() || !type->is_string()) return std::nullopt;
    const auto kind = exchangeItemTypeFromRaw(type->get<std::string>());
    if (!kind) return std::nullopt;
    return ExchangeSettingsModelManifest{version->get<std::string>(), appVersion->get<std::string>(),
                                         timestamp->get<double>(), *kind, std::nullopt};
}

Json ExchangeSettingsModelManifest::toJson() const {
    Json j = Json::object();
    j["version"] = version;
    j["appVersion"] = appVersion;
    j["timestamp"] = timestamp;
    j["settingsType"] = std::string(rawValue(settingsType));
    if (dataEndIndex) j["dataEndIndex"] = *dataEndIndex;
    return j;
}

std::string ExchangeSettingsModelManifest::description() const {
    // The cast drops the fraction: 0.9 prints as "1970-01-01 00:00:00 +0000". The offset can be
    // fixed text because gmtime_r yields UTC.
    const std::time_t seconds = static_cast<std::time_t>(timestamp);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return fmt::format("[< ExchangeSettingsModelManifest: {} > type: {}, version: {}, appVersion: {}, timestamp: {}]",
                       static_cast<const void*>(this), tessiva::app::description(settingsType), version, appVersion,
                       date);
}

std::optional<int64_t> ExchangePayload::filterId() const {
    const auto it = values.find("filterId");
    if (it == values.end() || !it->is_number_integer()) return std::nullopt;
    // The JSON parser holds non-negative integers as unsigned, and one above INT64_MAX would turn
    // negative in the conversion below; 9223372036854775808 therefore gives none.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
}

// An item with a dto prints "[dto]" whatever `values` holds; without one, three keys print "[3
// keys]".
std::string ExchangeSettingsContainer::description() const {
    // The payload is the user's data (rules, filter lists): the log gets its size only.
    return fmt::format("ExchangeSettingsContainer(url: {}, manifest: {}, payload: {})", url.string(),
                       manifest.description(),
                       payload.dto ? std::string("[dto]") : fmt::format("[{} keys]", payload.values.size()));
}

std::string exchangeJsonText(const Json& value) {
    const std::string plain = value.dump(2, ' ', false, Json::error_handler_t::replace);
    // A "/" can only stand inside a string in JSON text.
    std::string out;
    // The extra sixteenth is room for the added backslashes; text with more slashes than that only
    // costs a reallocation.
    out.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        // The text "a/b" becomes "a\/b", which a JSON parser reads back as the same string.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}


}  // namespace tessiva::app
