/*
 * Builds the call lines sent to the provider program and turns the bytes it sends back into
 * checked answers. Received bytes go through the line reader first, and each line it completes can
 * then be parsed on its own. The reader keeps the unfinished tail between feeds, so one reader
 * belongs to one stream.
 */
#include "platform/urlfiltermanager/linux/ProviderConversation.h"

#include <nlohmann/json.hpp>

namespace tessiva::platform {
namespace {

using Json = nlohmann::ordered_json;

// dump() escapes a newline inside a string, so the one added here is the only one in the line.
std::string line(const Json& json) { return json.dump() + "\n"; }

// Nothing for a missing member or a non-integer such as 1.0 or "1"; no conversion is tried.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::string providerStartCall(std::int64_t id) {
    Json json;
    json["id"] = id;
    json["call"] = "start";
    return line(json);
}

std::string providerFetchPrefilterCall(std::int64_t id, const std::optional<std::string>& existingPrefilterTag) {
    Json json;
    json["id"] = id;
    json["call"] = "fetchPrefilter";
    if (existingPrefilterTag) json["existingPrefilterTag"] = *existingPrefilterTag;
    return line(json);
}

std::string providerStopCall(std::int64_t id, ProviderStopReason reason) {
    Json json;
    json["id"] = id;
    json["call"] = "stop";
    json["reason"] = static_cast<int>(reason);
    return line(json);
}

std::optional<ProviderAnswer> parseProviderAnswer(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // turns away.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto id = integer(json, "id");
    if (!id) return std::nullopt;
    ProviderAnswer answer;
    answer.id = *id;
    auto prefilter = json.find("prefilter");
    if (prefilter == json.end()) return answer;
    answer.answersFetch = true;
    if (prefilter->is_null()) return answer;
    if (!prefilter->is_object()) return std::nullopt;
    auto tag = prefilter->find("tag");
    auto dataFile = prefilter->find("dataFile");
    const auto bits = integer(*prefilter, "bitCount");
    const auto hashes = integer(*prefilter, "hashCount");
    const auto seed = integer(*prefilter, "murmurSeed");
    // All five members are required: a prefilter lacking one voids the whole answer.
    if (tag == prefilter->end() || !tag->is_string() || dataFile == prefilter->end() || !dataFile->is_string() ||
        !bits || !hashes || !seed) {
        return std::nullopt;
    }
    answer.prefilter = ProviderPrefilter{tag->get<std::string>(), *bits, *hashes, *seed, dataFile->get<std::string>()};
    return answer;
}

// With "ab" pending, feeding "c\nd" hands out "abc" and keeps "d". After false the consumed lines
// are still pending, so the reader must not be fed again.
bool ProviderLineReader::feed(std::string_view bytes, std::vector<std::string>& lines) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const auto end = pending_.find('\n', start);
        if (end == std::string::npos) break;
        if (end - start > kProviderLineLimit) return false;
        lines.emplace_back(pending_, start, end - start);
        start = end + 1;
    }
    pending_.erase(0, start);
    // An unfinished line counts too, so pending_ cannot grow without end while no newline comes.
    return pending_.size() <= kProviderLineLimit;
}

}  // namespace tessiva::platform
