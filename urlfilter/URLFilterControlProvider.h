#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/folders/FileStorage.h"
#include "app/storage/keychain/Keychain.h"
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"

namespace tessiva::urlfilter {

// The prefilter handed to the URL-filter manager: the Bloom filter's bit array in the
// group container and what it takes to query it.
struct URLFilterPrefilter {
    std::string tag;
    int64_t bitCount = 0;
    int64_t hashCount = 0;
    uint32_t murmurSeed = 0;
    std::filesystem::path dataFile;

    friend bool operator==(const URLFilterPrefilter&, const URLFilterPrefilter&) = default;
};

// How long the bit array's download may go without a byte before it fails.
inline constexpr std::chrono::seconds kDownloadIdleLimit{60};

// The prefilter data file's name in the root of the group container.
inline constexpr const char* kPrefilterDataFileName = "urlfilter-prefilter-bloomfilterdata";

// Fetches the Bloom filter of the protection level chosen in the shared keychain. It
// talks to nobody but the filters server: the keychain item, the group container and
// the group suite are its only channels to the main program. Calls may overlap; the
// last write of the file and of the metadata record wins.
class URLFilterControlProvider {
public:
    using LevelTable = std::function<const app::URLFilterLevelTable&()>;

    URLFilterControlProvider(std::shared_ptr<app::GroupFolderFileService> fileStorage,
                             std::shared_ptr<app::SharedKeychainStorage> keychainStorage,
                             std::shared_ptr<app::URLFilterBloomMetadataStorage> bloomMetadataStorage,
                             LevelTable levels);

    void start();
    void stop(int64_t reason);
    // Nothing when the system is to keep what it has: the tag is unchanged, or any step
    // failed (logged), in which case the previous file and record stay as they were.
    std::optional<URLFilterPrefilter> fetchPrefilter(const std::optional<std::string>& existingPrefilterTag);

private:
    void saveBloomMetadata(int64_t rulesCount, int64_t timeUpdated, const std::string& tag);

    std::shared_ptr<app::GroupFolderFileService> fileStorage_;
    std::shared_ptr<app::SharedKeychainStorage> keychainStorage_;
    std::shared_ptr<app::URLFilterBloomMetadataStorage> bloomMetadataStorage_;
    LevelTable levels_;
};

}  // namespace tessiva::urlfilter
