/*
 * Converts the Bloom filter's record to and from JSON bytes and keeps those bytes under one
 * preferences key. Decoding checks only shape and number range; metadata() adds the plausibility
 * checks, so a caller of the decoder alone can get a record with zero rules. Failures do not leave
 * the read path as exceptions: they become an empty result.
 */
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the origin of the stored dates.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

double unixSeconds(const URLFilterDate& date) { return date.time_since_epoch().count(); }

}  // namespace

std::vector<uint8_t> encodeBloomMetadata(const URLFilterBloomMetadata& metadata) {
    nlohmann::ordered_json json;
    json["rulesCount"] = metadata.rulesCount;
    // Moves the origin from 1970 to 2001: Unix time 978307260 is stored as 60. Decoding adds the
    // same constant back.
    json["timeUpdated"] = unixSeconds(metadata.timeUpdated) - kReferenceDateUnixSeconds;
    json["tag"] = metadata.tag;
    const std::string text = json.dump();
    return {text.begin(), text.end()};
}

std::optional<URLFilterBloomMetadata> decodeBloomMetadata(const std::vector<uint8_t>& bytes) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which fails
    // the object test below.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto rules = json.find("rulesCount");
    auto time = json.find("timeUpdated");
    auto tag = json.find("tag");
    if (rules == json.end() || time == json.end() || tag == json.end()) return std::nullopt;
    if (!rules->is_number_integer() || !time->is_number() || !tag->is_string()) return std::nullopt;
    // is_number_integer() also accepts unsigned values, and one above INT64_MAX would not fit the
    // signed field.
    if (rules->is_number_unsigned() && rules->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    URLFilterBloomMetadata metadata;
    metadata.rulesCount = rules->get<int64_t>();
    metadata.timeUpdated = URLFilterDate(std::chrono::duration<double>(time->get<double>() + kReferenceDateUnixSeconds));
    metadata.tag = tag->get<std::string>();
    return metadata;
}

URLFilterBloomMetadataStorageImpl::URLFilterBloomMetadataStorageImpl(std::shared_ptr<platform::UserDefaults> suite)
    : userDefaults_(std::move(suite)) {}

std::optional<URLFilterBloomMetadata> URLFilterBloomMetadataStorageImpl::metadata() const {
    try {
        auto stored = userDefaults_->object(kURLFilterBloomMetadataKey);
        if (!stored) return std::nullopt;
        // A value of another type under this key yields null and is treated as no record.
        const auto* data = stored->get<platform::PreferenceData>();
        if (!data) return std::nullopt;
        auto metadata = decodeBloomMetadata(*data);
        if (!metadata || metadata->rulesCount < 1) return std::nullopt;
        const double seconds = unixSeconds(metadata->timeUpdated);
        // The time is in Unix seconds here, so a stored -978307200 becomes 0 and is refused. NaN
        // is refused as well.
        if (std::isnan(seconds) || !(seconds > 0)) return std::nullopt;
        return metadata;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void URLFilterBloomMetadataStorageImpl::save(const URLFilterBloomMetadata& metadata) {
    std::vector<uint8_t> bytes;
    try {
        // Throws when the tag is not valid UTF-8. The early return then leaves the previously
        // stored record in place.
        bytes = encodeBloomMetadata(metadata);
    } catch (const std::exception&) {
        LogError("Failed to encode bloom metadata");
        return;
    }
    userDefaults_->set(kURLFilterBloomMetadataKey, platform::PreferenceData(std::move(bytes)));
}

void URLFilterBloomMetadataStorageImpl::removeMetadata() { userDefaults_->remove(kURLFilterBloomMetadataKey); }

}  // namespace tessiva::app
