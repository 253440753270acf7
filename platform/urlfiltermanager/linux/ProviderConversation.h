#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::platform {

// The conversation with the URL-filter provider program: one compact UTF-8 JSON object
// a line on its standard input (calls) and output (answers), each with an "id".
inline constexpr std::size_t kProviderLineLimit = 64 * 1024;

// Why the provider is asked to stop.
enum class ProviderStopReason : int { none = 0, disabled = 9, removed = 10 };

// Call lines, newline included.
std::string providerStartCall(std::int64_t id);
// Without a tag the member is left out.
std::string providerFetchPrefilterCall(std::int64_t id, const std::optional<std::string>& existingPrefilterTag);
std::string providerStopCall(std::int64_t id, ProviderStopReason reason);

struct ProviderPrefilter {
    std::string tag;
    std::int64_t bitCount = 0;
    std::int64_t hashCount = 0;
    std::int64_t murmurSeed = 0;
    std::string dataFile;
};

// An answer: the call's id and, for a fetch, the prefilter (nothing for "prefilter":null,
// meaning the held one is still current).
struct ProviderAnswer {
    std::int64_t id = 0;
    bool answersFetch = false;
    std::optional<ProviderPrefilter> prefilter;
};

// Nothing for a line that is no answer.
std::optional<ProviderAnswer> parseProviderAnswer(std::string_view line);

// Cuts a byte stream into lines (without the newline); a line longer than the limit
// breaks the stream.
class ProviderLineReader {
public:
    // Appends `bytes` and hands out the lines they complete; false once a line is over
    // the limit.
    bool feed(std::string_view bytes, std::vector<std::string>& lines);

private:
    std::string pending_;
};

}  // namespace tessiva::platform
