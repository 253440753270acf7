#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/urlfilter/levels/URLFilterError.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// Facts about the selected level's Bloom filter, as its parameter file publishes them.
struct URLFilterBloomMetadata {
    int64_t rulesCount = 0;
    URLFilterDate timeUpdated;
    std::string tag;

    friend bool operator==(const URLFilterBloomMetadata&, const URLFilterBloomMetadata&) = default;
};

// The stored form both programs agree on: UTF-8 JSON {"rulesCount", "timeUpdated" (seconds
// since 2001-01-01 UTC), "tag"} in that order.
std::vector<uint8_t> encodeBloomMetadata(const URLFilterBloomMetadata& metadata);
// Nothing for bytes that are not such an object; members beyond the three are ignored.
std::optional<URLFilterBloomMetadata> decodeBloomMetadata(const std::vector<uint8_t>& bytes);

inline constexpr const char* kURLFilterBloomMetadataKey = "urlFilterBloomMetadata";

class URLFilterBloomMetadataStorage {
public:
    virtual ~URLFilterBloomMetadataStorage() = default;
    // The stored record when it is present and plausible (at least one rule, updated
    // after 1970), otherwise nothing.
    virtual std::optional<URLFilterBloomMetadata> metadata() const = 0;
    virtual void save(const URLFilterBloomMetadata& metadata) = 0;
    virtual void removeMetadata() = 0;
};

// The record as a data value of the application-group suite. Readers treat every read
// problem as no record.
class URLFilterBloomMetadataStorageImpl final : public URLFilterBloomMetadataStorage {
public:
    // `suite`: the opened application-group suite.
    explicit URLFilterBloomMetadataStorageImpl(std::shared_ptr<platform::UserDefaults> suite);

    std::optional<URLFilterBloomMetadata> metadata() const override;
    void save(const URLFilterBloomMetadata& metadata) override;
    void removeMetadata() override;

private:
    std::shared_ptr<platform::UserDefaults> userDefaults_;
};

}  // namespace tessiva::app
